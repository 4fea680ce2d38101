/*
 * Checks how MapScales (doubles) and MeshScale (floats) are serialised. The tests look at the
 * composite record's keys and Variant kinds, at exact binary round trips, and at what
 * fromCompositeData does with entries that are missing, unknown or of another kind. Reading
 * removes each key it recognises from the record, leaves unknown keys in place and leaves members
 * without an entry untouched. A stored value whose Variant kind differs from the member's type
 * reads as zero, with no conversion.
 */
#include "engine/map/MapScales.h"
#include "engine/map/MeshScale.h"
#include "engine/serialization/GeometryConverters.h"
#include "engine/serialization/SerializerCache.h"
#include "tests/engine/support/BinaryRoundTrip.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace keldra {
namespace {

using test::compositeOf;

using Composite = std::map<std::string, Variant>;

// Initial value of each minimum, and the negated initial value of each maximum, in a default
// MapScales.
constexpr double kLargest = std::numeric_limits<double>::max();

// The 13 keys of a MapScales record, in the same order as valuesOf returns the members.
const std::vector<std::string> kMapScaleKeys{"xMin",   "xMax", "yMin",   "yMax", "zMin",   "zMax",       "xAvg",
                                             "xSigma", "yAvg", "ySigma", "zAvg", "zSigma", "medianDepth"};

// Every member, in key order.
std::vector<double> valuesOf(const MapScales& s) {
    // Index 5 is zMax and index 6 is xAvg; the read test below relies on this order.
    return {s.xMin, s.xMax, s.yMin, s.yMax, s.zMin, s.zMax, s.xAvg, s.xSigma, s.yAvg, s.ySigma, s.zAvg, s.zSigma,
            s.medianDepth};
}

std::vector<float> valuesOf(const MeshScale& s) {
    // The centre is spread into three entries, which gives 11 floats in all.
    return {s.xMin,          s.xMax,           s.yMin,           s.yMax,           s.zMin, s.zMax,
            s.maxCoordValue, s.bSphereCenter[0], s.bSphereCenter[1], s.bSphereCenter[2], s.bSphereRadius};
}

TEST(MapScales, StartsEmptyAndRoundTripsExactlyAsDoubles) {
    const MapScales initial;
    EXPECT_EQ(valuesOf(initial), (std::vector<double>{kLargest, -kLargest, kLargest, -kLargest, kLargest, -kLargest,
                                                      0.0, 0.0, 0.0, 0.0, 0.0, 0.0, -1.0}));

    MapScales computed;
    computed.xMin = -3.141592653589793;
    // Extreme doubles (tiny values, -0.0, 1/3 and the smallest subnormal) check that the binary
    // form keeps full double precision.
    computed.xMax = 1e-300;
    computed.yMin = -0.0;
    computed.yMax = 2.718281828459045;
    computed.zMin = 0.1;
    computed.zMax = 123456789.123456789;
    computed.xAvg = -1.5;
    computed.xSigma = 4.9406564584124654e-324;
    computed.yAvg = 7.0;
    computed.ySigma = 0.3;
    computed.zAvg = -2.25;
    computed.zSigma = 1.0 / 3.0;
    computed.medianDepth = 1.7;

    for (const MapScales* written : {&initial, static_cast<const MapScales*>(&computed)}) {
        const Composite record = compositeOf(*written);
        ASSERT_EQ(record.size(), kMapScaleKeys.size());
        for (const std::string& key : kMapScaleKeys) {
            ASSERT_EQ(record.count(key), 1u) << key;
            EXPECT_EQ(record.at(key).getType(), Variant::Double) << key;
        }
        MapScales read;
        // Read starts with values other than the written ones, so a member left unread would show
        // up in the comparison.
        read.xMin = 99.0;
        read.medianDepth = 99.0;
        ASSERT_TRUE(test::throughBinaryStream(*written, read));
        EXPECT_EQ(valuesOf(read), valuesOf(*written));
    }
}

TEST(MapScales, ReadsOnlyWhatIsStoredAndTakesItOut) {
    MapScales read;
    read.xAvg = 5.0;
    Composite record{{"zMax", Variant(12.5)}, {"unknown", Variant(1)}};
    SerializerCache cache;
    read.fromCompositeData(record, cache);
    std::vector<double> expected = valuesOf(MapScales());
    // zMax takes the stored 12.5, while xAvg keeps its earlier 5.0 because the record has no entry
    // for it.
    expected[5] = 12.5;
    expected[6] = 5.0;
    EXPECT_EQ(valuesOf(read), expected);
    EXPECT_EQ(record.count("zMax"), 0u);
    EXPECT_EQ(record.count("unknown"), 1u);
}

TEST(MapScales, AValueOfAnotherKindReadsAsZero) {
    // A string, a float and an int: none of them is the Double the member is read as.
    for (const Variant& stored : {Variant(std::string("7.5")), Variant(7.5f), Variant(7)}) {
        SCOPED_TRACE(stored.getType());
        Composite record{{"xMin", stored}};
        MapScales read;
        SerializerCache cache;
        read.fromCompositeData(record, cache);
        EXPECT_EQ(read.xMin, 0.0);
        // The entry is taken out even though its value was not used.
        EXPECT_TRUE(record.empty());
    }
}

TEST(MeshScale, StartsAtZeroAndRoundTripsItsFloats) {
    EXPECT_EQ(valuesOf(MeshScale()), std::vector<float>(11, 0.0f));

    MeshScale written;
    written.xMin = -0.1f;
    written.xMax = 0.3f;
    written.yMin = -1e-20f;
    written.yMax = 3.4e38f;
    written.zMin = -7.25f;
    written.zMax = 1.0f / 3.0f;
    written.maxCoordValue = 3.4e38f;
    written.bSphereCenter = TooN::makeVector(0.1f, -2.7182817f, 1e-38f);
    written.bSphereRadius = 9.87654321f;

    const Composite record = compositeOf(written);
    // Nine keys: eight float members plus the bSphereCenter array.
    ASSERT_EQ(record.size(), 9u);
    for (const char* key : {"xMin", "xMax", "yMin", "yMax", "zMin", "zMax", "maxCoordValue", "bSphereRadius"}) {
        ASSERT_EQ(record.count(key), 1u) << key;
        EXPECT_EQ(record.at(key).getType(), Variant::Float) << key;
    }
    const Variant& centre = record.at("bSphereCenter");
    ASSERT_EQ(centre.getType(), Variant::Array);
    ASSERT_EQ(centre.asArray().size(), 3u);
    for (int i = 0; i < 3; ++i) {
        // Each float element of the centre is stored widened to a Double, so it compares equal to
        // the widened member.
        EXPECT_EQ(centre.asArray()[static_cast<std::size_t>(i)].getType(), Variant::Double);
        EXPECT_EQ(centre.asArray()[static_cast<std::size_t>(i)].as<double>(), static_cast<double>(written.bSphereCenter[i]));
    }

    MeshScale read;
    ASSERT_TRUE(test::throughBinaryStream(written, read));
    EXPECT_EQ(valuesOf(read), valuesOf(written));
}

TEST(MeshScale, TheCentreIsReadAsDoublesNarrowedToFloats) {
    Composite record{{"bSphereCenter", Variant::makeArray({Variant(0.1), Variant(-2.718281828459045), Variant(2.5f)})},
                     {"xMin", Variant(std::string("1"))},
                     {"xMax", Variant(4.0)},
                     {"zMax", Variant(-2.0f)}};
    MeshScale read;
    read.yMin = 6.0f;
    SerializerCache cache;
    read.fromCompositeData(record, cache);
    EXPECT_EQ(read.bSphereCenter[0], 0.1f);
    EXPECT_EQ(read.bSphereCenter[1], static_cast<float>(-2.718281828459045));
    // A float element is of another kind than the double the centre is read as.
    EXPECT_EQ(read.bSphereCenter[2], 0.0f);
    // "1" is a string and 4.0 a double, both of another kind than the float expected, so they read
    // as zero; zMax was stored as a float and reads back; yMin has no entry and keeps 6.
    EXPECT_EQ(read.xMin, 0.0f);
    EXPECT_EQ(read.xMax, 0.0f);
    EXPECT_EQ(read.zMax, -2.0f);
    EXPECT_EQ(read.yMin, 6.0f);
    EXPECT_TRUE(record.empty());
}

}  // namespace
}  // namespace keldra
