#include "engine/foundation/Level.h"
#include "engine/serialization/GeometryConverters.h"
#include "engine/serialization/SerializerCache.h"
#include "tests/engine/support/BinaryRoundTrip.h"
#include "tests/engine/support/ImageTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace keldra {
namespace {

using Composite = std::map<std::string, Variant>;

class LevelRecord : public test::FreeImageTest {};

TEST_F(LevelRecord, WritesItsFourMembersAndReadsThemBack) {
    Level written;
    written.image = test::texturedGrey(48, 32);
    written.scaleFactors = TooN::makeVector(2.0f, 3.0f);
    written.subSampling = SubSampling::TwoThirds;
    SerializerCache cache;
    Composite record;
    written.toCompositeData(record, cache);
    ASSERT_EQ(record.size(), 4u);
    EXPECT_EQ(record.at("im").getType(), Variant::Composite);
    EXPECT_EQ(record.at("im").asComposite().count("JPG"), 1u);
    EXPECT_EQ(record.at("subSampling").as<int>(), 2);
    EXPECT_EQ(record.at("scaleFactor").getType(), Variant::Double);
    EXPECT_EQ(record.at("scaleFactor").as<double>(), 2.5);

    Level read;
    ASSERT_TRUE(test::throughBinaryStream(written, read));
    EXPECT_EQ(read.scaleFactors, TooN::makeVector(2.0f, 3.0f));
    EXPECT_EQ(read.subSampling, SubSampling::TwoThirds);
    // The image passes through JPEG: its size comes back, its pixels nearly.
    EXPECT_EQ(read.image.width, 48);
    EXPECT_EQ(read.image.height, 32);
    EXPECT_EQ(read.image.channels, 1);
}

TEST(LevelRecordReading, TheSingleFactorStandsInForMissingFactors) {
    struct Case {
        const char* name;
        Composite record;
        TooN::Vector<2, float> expected;
    };
    const auto pair = [](float x, float y) { return Variant(TooN::Vector<2, float>(TooN::makeVector(x, y))); };
    const std::vector<Case> cases{
        {"single only", {{"scaleFactor", Variant(0.5)}}, TooN::makeVector(0.5f, 0.5f)},
        {"both", {{"scaleFactors", pair(0.5f, 0.6f)}, {"scaleFactor", Variant(0.25)}}, TooN::makeVector(0.5f, 0.6f)},
        {"first factor zero", {{"scaleFactors", pair(0.0f, 0.5f)}, {"scaleFactor", Variant(0.25)}},
         TooN::makeVector(0.25f, 0.25f)},
        {"neither", {{"subSampling", Variant(1)}}, TooN::makeVector(0.0f, 0.0f)},
        {"single of another kind", {{"scaleFactor", Variant(0.5f)}}, TooN::makeVector(0.0f, 0.0f)},
        {"pair of floats", {{"scaleFactors", Variant::makeArray({Variant(4.0f), Variant(4.0f)})}},
         TooN::makeVector(4.0f, 4.0f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Level level;
        // Reading starts from (0, 0), whatever the level held.
        level.scaleFactors = TooN::makeVector(9.0f, 9.0f);
        Composite record = c.record;
        const bool hadSingle = record.count("scaleFactor") != 0;
        SerializerCache cache;
        level.fromCompositeData(record, cache);
        EXPECT_EQ(level.scaleFactors, c.expected);
        // What was read is gone; the single factor stays.
        EXPECT_EQ(record.count("scaleFactors"), 0u);
        EXPECT_EQ(record.count("subSampling"), 0u);
        EXPECT_EQ(record.count("scaleFactor"), hadSingle ? 1u : 0u);
    }
}

TEST(LevelRecordReading, AnImageRecordWithoutItsBytesFailsTheRead) {
    Composite record{{"im", Variant::makeComposite()}, {"subSampling", Variant(1)}};
    Level level;
    SerializerCache cache;
    EXPECT_THROW(level.fromCompositeData(record, cache), std::out_of_range);
}

TEST(LevelRecordReading, LevelVectorsCarryADefaultLevelAsTheirTemplate) {
    std::vector<Level> levels(3);
    levels[2].subSampling = SubSampling::Half;
    SerializerCache cache;
    Variant written;
    Variant::Convert<std::vector<Level>>::VfromT(levels, written, cache);
    ASSERT_EQ(written.asArray().size(), 3u);
    ASSERT_NE(written.baseTemplate(), nullptr);
    EXPECT_EQ(written.baseTemplate()->asComposite().count("scaleFactor"), 1u);
    // A transient pass writes the shape only.
    SerializerCache transient;
    transient.disable();
    Variant shape;
    Variant::Convert<std::vector<Level>>::VfromT(levels, shape, transient);
    EXPECT_TRUE(shape.asArray().empty());
    ASSERT_NE(shape.baseTemplate(), nullptr);

    std::vector<Level> read(5);
    Variant::Convert<std::vector<Level>>::TfromV(written, read, cache);
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[2].subSampling, SubSampling::Half);
}

}  // namespace
}  // namespace keldra
