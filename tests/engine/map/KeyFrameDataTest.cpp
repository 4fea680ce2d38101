#include "engine/map/KeyFrameData.h"

#include "engine/serialization/GeometryConverters.h"
#include "engine/serialization/SerializerCache.h"
#include "tests/engine/support/BinaryRoundTrip.h"
#include "tests/engine/support/ImageTestSupport.h"
#include "tests/engine/support/PhoneCamera.h"

#include <gtest/gtest.h>

#include <TooN/so3.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace keldra {
namespace {

using Composite = std::map<std::string, Variant>;

class KeyFrameDataRecord : public test::FreeImageTest {};

// Payload with every stored member away from its default.
void fillStoredMembers(KeyFrameData& data) {
    data.camFromWorld =
        TooN::SE3<float>(TooN::SO3<float>(TooN::makeVector(0.3f, -0.1f, 0.2f)), TooN::makeVector(0.5f, -1.5f, 2.0f));
    data.fixed = true;
    data.sceneDepthMean = 2.25;
    data.sceneDepthSigma = 0.125;
    data.sceneDepthMedian = 2.5f;
    data.levels[0].image = test::texturedGrey(80, 60);
    for (std::size_t i = 0; i < data.levels.size(); ++i) {
        data.levels[i].subSampling = i == 0 ? SubSampling::Base : SubSampling::Half;
        const auto scale = static_cast<float>(1 << i);
        data.levels[i].scaleFactors = TooN::makeVector(scale, scale);
    }
    data.cameraModel = test::phoneCameraOfMode(2);
    data.frameId = 3;
}

TEST_F(KeyFrameDataRecord, EightMembersWithTheImageInTheFirstLevelOnly) {
    KeyFrameData data;
    fillStoredMembers(data);
    SerializerCache cache;
    Composite record;
    data.toCompositeData(record, cache);
    const std::vector<std::pair<std::string, Variant::Type>> kinds{
        {"camFromWorld", Variant::Composite}, {"fixed", Variant::Bool},          {"sceneDepthMean", Variant::Double},
        {"sceneDepthSigma", Variant::Double}, {"sceneDepthMedian", Variant::Float}, {"levels", Variant::Array},
        {"cameraModel", Variant::Composite},  {"frameId", Variant::Int},
    };
    ASSERT_EQ(record.size(), kinds.size());
    for (const auto& [key, kind] : kinds) {
        ASSERT_EQ(record.count(key), 1u) << key;
        EXPECT_EQ(record.at(key).getType(), kind) << key;
    }
    const std::vector<Variant>& levels = record.at("levels").asArray();
    ASSERT_EQ(levels.size(), 4u);
    EXPECT_EQ(levels[0].asComposite().size(), 4u);
    EXPECT_FALSE(levels[0].asComposite().at("im").asComposite().at("JPG").asBlob().empty());
    for (std::size_t i = 1; i < levels.size(); ++i) {
        const Composite& level = levels[i].asComposite();
        EXPECT_EQ(level.count("im"), 0u) << i;
        EXPECT_EQ(level.count("scaleFactors"), 1u) << i;
        EXPECT_EQ(level.count("subSampling"), 1u) << i;
        EXPECT_EQ(level.at("scaleFactor").as<double>(), static_cast<double>(1 << i)) << i;
    }
    // The pyramid itself keeps its images.
    EXPECT_EQ(data.levels[0].image.width, 80);
}

TEST_F(KeyFrameDataRecord, StoredMembersComeBackThroughABinaryStream) {
    KeyFrameData written;
    fillStoredMembers(written);
    KeyFrameData read;
    ASSERT_TRUE(test::throughBinaryStream(written, read));
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(read.camFromWorld.ln()[i], written.camFromWorld.ln()[i], 1e-6f) << i;
    }
    EXPECT_TRUE(read.fixed);
    EXPECT_EQ(read.sceneDepthMean, 2.25);
    EXPECT_EQ(read.sceneDepthSigma, 0.125);
    EXPECT_EQ(read.sceneDepthMedian, 2.5f);
    ASSERT_EQ(read.levels.size(), 4u);
    EXPECT_EQ(read.levels[0].image.width, 80);
    EXPECT_EQ(read.levels[0].image.height, 60);
    EXPECT_EQ(read.levels[3].scaleFactors, TooN::makeVector(8.0f, 8.0f));
    EXPECT_EQ(read.levels[3].subSampling, SubSampling::Half);
    EXPECT_EQ(read.cameraModel.cameraParams, written.cameraModel.cameraParams);
    EXPECT_EQ(read.cameraModel.distortionMode, 2);
    EXPECT_EQ(read.frameId, 3);
}

TEST(KeyFrameDataReading, AbsentMembersKeepTheirValuesAndReadOnesAreRemoved) {
    KeyFrameData source;
    source.sceneDepthMedian = 4.0f;
    source.frameId = 5;
    SerializerCache cache;
    Composite record;
    source.toCompositeData(record, cache);
    record.erase("frameId");
    record.erase("sceneDepthMean");
    record["laterMember"] = Variant(1);

    KeyFrameData read;
    read.sceneDepthMean = 6.0;
    read.fromCompositeData(record, cache);
    EXPECT_EQ(read.frameId, -1);
    EXPECT_EQ(read.sceneDepthMean, 6.0);
    EXPECT_EQ(read.sceneDepthMedian, 4.0f);
    ASSERT_EQ(record.size(), 1u);
    EXPECT_EQ(record.count("laterMember"), 1u);
}

TEST(KeyFrameDataReading, ShortPyramidsArePaddedToFourLevels) {
    for (const std::size_t stored : {std::size_t{0}, std::size_t{2}, std::size_t{4}, std::size_t{6}}) {
        SCOPED_TRACE(stored);
        std::vector<Level> levels(stored);
        for (Level& level : levels) {
            level.subSampling = SubSampling::TwoThirds;
        }
        SerializerCache cache;
        Composite record;
        Variant::Convert<std::vector<Level>>::VfromT(levels, record["levels"], cache);
        KeyFrameData read;
        read.fromCompositeData(record, cache);
        ASSERT_EQ(read.levels.size(), std::max<std::size_t>(stored, 4));
        for (std::size_t i = 0; i < read.levels.size(); ++i) {
            const SubSampling expected =
                i < stored ? SubSampling::TwoThirds : (i == 0 ? SubSampling::Base : SubSampling::Half);
            EXPECT_EQ(read.levels[i].subSampling, expected) << i;
        }
    }
}

TEST(KeyFrameDataReading, APoseThatIsNoRotationFailsTheRead) {
    KeyFrameData source;
    SerializerCache cache;
    Composite record;
    source.toCompositeData(record, cache);
    record["camFromWorld"].asComposite()["rotation"] = Variant(TooN::Matrix<3, 3, float>(TooN::Zeros));
    KeyFrameData read;
    EXPECT_THROW(read.fromCompositeData(record, cache), std::domain_error);
}

}  // namespace
}  // namespace keldra
