/*
 * Checks that Point2d_ round-trips through a map of named Variant entries. toCompositeData writes
 * exactly "x" and "y", typed Float for a float point and Int for an int point, and
 * fromCompositeData reads them back with the SerializerCache passed alongside. A record missing
 * either key throws std::out_of_range and leaves the point as it was.
 */
#include "engine/camera/Point2d.h"

#include "engine/serialization/SerializerCache.h"
#include "engine/serialization/Variant.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace keldra {
namespace {

TEST(Point2d, RecordsHoldXThenYOfThePointsOwnKind) {
    SerializerCache cache;
    std::map<std::string, Variant> floats;
    Point2d_<float>(1.5f, -2.25f).toCompositeData(floats, cache);
    ASSERT_EQ(floats.size(), 2u);
    EXPECT_EQ(floats.at("x").getType(), Variant::Float);
    EXPECT_EQ(floats.at("y").getType(), Variant::Float);
    Point2d_<float> readFloat;
    readFloat.fromCompositeData(floats, cache);
    EXPECT_EQ(readFloat.x, 1.5f);
    EXPECT_EQ(readFloat.y, -2.25f);

    std::map<std::string, Variant> ints;
    Point2d_<int>(7, -3).toCompositeData(ints, cache);
    EXPECT_EQ(ints.at("x").getType(), Variant::Int);
    Point2d_<int> readInt;
    readInt.fromCompositeData(ints, cache);
    EXPECT_EQ(readInt.x, 7);
    EXPECT_EQ(readInt.y, -3);

    // Default construction gives the origin.
    const Point2d_<int> origin;
    EXPECT_EQ(origin.x, 0);
    EXPECT_EQ(origin.y, 0);
}

TEST(Point2d, ReadingWithoutBothCoordinatesThrowsAndKeepsThePoint) {
    SerializerCache cache;
    for (const char* missing : {"x", "y"}) {
        std::map<std::string, Variant> record;
        Point2d_<float>(1.0f, 2.0f).toCompositeData(record, cache);
        record.erase(missing);
        Point2d_<float> point(5.0f, 6.0f);
        EXPECT_THROW(point.fromCompositeData(record, cache), std::out_of_range) << missing;
        // Both values survive even when only y is missing, so neither coordinate is assigned
        // before both have been read.
        EXPECT_EQ(point.x, 5.0f) << missing;
        EXPECT_EQ(point.y, 6.0f) << missing;
    }
}

}  // namespace
}  // namespace keldra
