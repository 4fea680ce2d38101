#include "engine/map/ObjectInfo.h"

#include "engine/serialization/SerializerCache.h"
#include "engine/serialization/Variant.h"
#include "tests/engine/support/BinaryRoundTrip.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace keldra {
namespace {

ObjectInfo filledInfo() {
    ObjectInfo info;
    info.keyPoints3d = {TooN::makeVector(0.5f, -1.0f, 2.0f), TooN::makeVector(0.25f, 0.0f, -3.5f)};
    info.boundingBox3d = {TooN::makeVector(-1.0f, -1.0f, -1.0f), TooN::makeVector(1.0f, 1.0f, 1.0f),
                          TooN::makeVector(1.0f, -1.0f, 0.5f)};
    info.inputBatchSize = 1;
    info.inputWidth = 48;
    info.inputHeight = 64;
    info.inputChannels = 3;
    info.numClasses = 2;
    info.numKeypoints = 9;
    info.quantizationType = 1;
    return info;
}

void expectSame(const ObjectInfo& a, const ObjectInfo& b) {
    ASSERT_EQ(a.keyPoints3d.size(), b.keyPoints3d.size());
    for (std::size_t i = 0; i < a.keyPoints3d.size(); ++i) {
        EXPECT_EQ(a.keyPoints3d[i], b.keyPoints3d[i]);
    }
    ASSERT_EQ(a.boundingBox3d.size(), b.boundingBox3d.size());
    for (std::size_t i = 0; i < a.boundingBox3d.size(); ++i) {
        EXPECT_EQ(a.boundingBox3d[i], b.boundingBox3d[i]);
    }
    EXPECT_EQ(a.inputBatchSize, b.inputBatchSize);
    EXPECT_EQ(a.inputWidth, b.inputWidth);
    EXPECT_EQ(a.inputHeight, b.inputHeight);
    EXPECT_EQ(a.inputChannels, b.inputChannels);
    EXPECT_EQ(a.numClasses, b.numClasses);
    EXPECT_EQ(a.numKeypoints, b.numKeypoints);
    EXPECT_EQ(a.quantizationType, b.quantizationType);
}

TEST(ObjectInfo, WritesItsNineMembers) {
    std::map<std::string, Variant> composite;
    SerializerCache cache;
    filledInfo().toCompositeData(composite, cache);
    std::set<std::string> keys;
    for (const auto& [key, value] : composite) {
        keys.insert(key);
        const bool list = key == "keyPoints3d" || key == "boundingBox3d";
        EXPECT_EQ(value.getType(), list ? Variant::Array : Variant::Int) << key;
    }
    EXPECT_EQ(keys,
              (std::set<std::string>{"keyPoints3d", "boundingBox3d", "inputBatchSize", "inputWidth", "inputHeight",
                                     "inputChannels", "numClasses", "numKeypoints", "quantizationType"}));
    EXPECT_EQ(composite.at("boundingBox3d").asArray().size(), 3u);
    EXPECT_EQ(composite.at("inputHeight").as<int>(), 64);
}

TEST(ObjectInfo, ComesBackThroughABinaryStream) {
    const ObjectInfo written = filledInfo();
    ObjectInfo read;
    ASSERT_TRUE(test::throughBinaryStream(written, read));
    expectSame(written, read);
}

// Absent members keep their values; every member read leaves the composite.
TEST(ObjectInfo, ReadsOnlyWhatIsThere) {
    ObjectInfo info = filledInfo();
    std::map<std::string, Variant> composite{{"numKeypoints", Variant(20)}, {"other", Variant(5)}};
    SerializerCache cache;
    info.fromCompositeData(composite, cache);
    EXPECT_EQ(info.numKeypoints, 20);
    EXPECT_EQ(info.inputWidth, 48);
    EXPECT_EQ(info.keyPoints3d.size(), 2u);
    EXPECT_EQ(composite.size(), 1u);
    EXPECT_EQ(composite.count("other"), 1u);
}

}  // namespace
}  // namespace keldra
