/*
 * Checks that a map snapshot's members survive conversion to a keyed composite of variants and
 * back, and a trip through a binary stream. sampleSnapshot builds one fixed snapshot of three
 * points, and expectSameSnapshot compares a read copy with it member by member. The second test
 * shows that reading a composite takes out the keys it uses, leaves unknown keys in place and
 * keeps members whose keys are absent.
 */
#include "engine/planes/SerializedMapInfo.h"
#include "engine/serialization/SerializerCache.h"
#include "engine/serialization/Variant.h"
#include "tests/engine/support/BinaryRoundTrip.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace keldra {
namespace serialized_map_info_test {

// Each per-point vector holds three entries to match nPoints = 3, and the values mix negative and
// fractional numbers.
SerializedMapInfo sampleSnapshot() {
    SerializedMapInfo info;
    info.mapPoints = {{1.0f, 2.0f, 3.0f}, {-0.5f, 0.25f, 7.0f}, {0.0f, 0.0f, -1.0f}};
    info.maxParallax = {4.5f, -1.0f, 12.0f};
    info.nMeasurements = {3, 7, 2};
    info.nKeyFrames = 9;
    info.nPoints = 3;
    info.mapInitialized = true;
    info.medianSceneDepthMean = 1.75f;
    return info;
}

// The ASSERT on the point counts stops the test before any out-of-range index; points are then
// compared by their x, y and z members.
void expectSameSnapshot(const SerializedMapInfo& read, const SerializedMapInfo& written) {
    ASSERT_EQ(read.mapPoints.size(), written.mapPoints.size());
    for (std::size_t i = 0; i < read.mapPoints.size(); ++i) {
        EXPECT_EQ(read.mapPoints[i].x, written.mapPoints[i].x);
        EXPECT_EQ(read.mapPoints[i].y, written.mapPoints[i].y);
        EXPECT_EQ(read.mapPoints[i].z, written.mapPoints[i].z);
    }
    EXPECT_EQ(read.maxParallax, written.maxParallax);
    EXPECT_EQ(read.nMeasurements, written.nMeasurements);
    EXPECT_EQ(read.nKeyFrames, written.nKeyFrames);
    EXPECT_EQ(read.nPoints, written.nPoints);
    EXPECT_EQ(read.mapInitialized, written.mapInitialized);
    EXPECT_EQ(read.medianSceneDepthMean, written.medianSceneDepthMean);
}

TEST(SerializedMapInfo, AllSevenMembersRoundTripThroughACompositeAndABinaryStream) {
    const SerializedMapInfo written = sampleSnapshot();
    const std::map<std::string, Variant> composite = test::compositeOf(written);
    EXPECT_EQ(composite.size(), 7u);
    EXPECT_EQ(composite.at("nKeyFrames").getType(), Variant::Int);
    EXPECT_EQ(composite.at("mapInitialized").getType(), Variant::Bool);
    EXPECT_EQ(composite.at("medianSceneDepthMean").getType(), Variant::Float);
    EXPECT_EQ(composite.at("mapPoints").getType(), Variant::Array);

    SerializedMapInfo fromComposite;
    // A copy is read because fromCompositeData takes entries out of the map it is given, so the
    // emptied copy shows that every key was used.
    std::map<std::string, Variant> members = composite;
    SerializerCache cache;
    fromComposite.fromCompositeData(members, cache);
    expectSameSnapshot(fromComposite, written);
    EXPECT_TRUE(members.empty());

    SerializedMapInfo fromStream;
    ASSERT_TRUE(test::throughBinaryStream(written, fromStream));
    expectSameSnapshot(fromStream, written);
}

TEST(SerializedMapInfo, AbsentMembersKeepTheirValuesAndReadMembersLeaveTheComposite) {
    SerializedMapInfo source = sampleSnapshot();
    source.mapPoints = {{9.0f, 9.0f, 9.0f}};
    source.nKeyFrames = 1;
    std::map<std::string, Variant> members = test::compositeOf(source);
    // Without maxParallax the target must keep its own value, and the unknown key must stay in the
    // map because nothing reads it.
    members.erase("maxParallax");
    members["somethingElse"] = Variant(4);

    SerializedMapInfo target = sampleSnapshot();
    SerializerCache cache;
    target.fromCompositeData(members, cache);
    // Still {4.5, -1, 12} from sampleSnapshot, since the source's entry was erased.
    EXPECT_EQ(target.maxParallax, sampleSnapshot().maxParallax);
    ASSERT_EQ(target.mapPoints.size(), 1u);  // emptied before the stored points are appended
    EXPECT_EQ(target.mapPoints[0].x, 9.0f);
    EXPECT_EQ(target.nKeyFrames, 1);
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members.count("somethingElse"), 1u);
}

}  // namespace serialized_map_info_test
}  // namespace keldra
