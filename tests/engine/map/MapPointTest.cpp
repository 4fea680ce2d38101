/*
 * Checks MapPoint handles: how each one draws an index from the shared
 * Indexable<MapPoint>::_counter, how they order, and how reading a stored index moves that
 * counter. It also covers moving and turning a point's geometry, how updateDescriptor picks one
 * descriptor from a list, and how records round-trip through composites and a binary stream.
 * Handles built over the same getSharedData() payload share every field, so a write through one
 * shows through the other. Several tests set the global counter directly and rely on the fixture
 * to put it back. Descriptors are built bit by bit, so the Hamming distance between any two is
 * known exactly.
 */
#include "engine/map/MapPoint.h"
#include "engine/serialization/GeometryConverters.h"
#include "engine/serialization/SerializerCache.h"
#include "tests/engine/support/BinaryRoundTrip.h"
#include "tests/engine/support/TwoHandles.h"
#include "tests/support/RunOnOwnThread.h"

#include <gtest/gtest.h>

#include <TooN/so3.h>

#include <algorithm>
#include <climits>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace keldra {
namespace {

using test::compositeOf;

using Composite = std::map<std::string, Variant>;
using Bytes = std::vector<unsigned char>;
using Vector3 = TooN::Vector<3, float>;

// Exact equality of each component, with no tolerance, for values that must come back with the
// same bits.
bool same(const Vector3& a, const Vector3& b) {
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

// ---------------------------------------------------------------------------------------------
// Index counter

TEST(MapPointIndex, HandlesTakeConsecutiveIndexesAndCopiesKeepTheirs) {
    // Each construction draws the next counter value, even a handle with no payload or one built
    // over another's payload. If first gets n, then second gets n+1, empty n+2, over n+3, and the
    // counter ends at n+4.
    const MapPoint first;
    const MapPoint second;
    const MapPoint empty(nullptr);
    const MapPoint over(first.getSharedData());
    EXPECT_EQ(second.getIndex(), first.getIndex() + 1);
    EXPECT_EQ(empty.getIndex(), first.getIndex() + 2);
    EXPECT_EQ(over.getIndex(), first.getIndex() + 3);
    EXPECT_EQ(Indexable<MapPoint>::_counter.load(), first.getIndex() + 4);
    EXPECT_FALSE(empty.hasData());

    // A copy is the same handle: same index, same payload.
    MapPoint copy = first;
    // Copying draws no index: the counter is still n+4 at the end, and the copy writes into the
    // same payload that first reads.
    EXPECT_EQ(copy.getIndex(), first.getIndex());
    copy.setWorldPos(TooN::makeVector(1.0f, 2.0f, 3.0f));
    EXPECT_TRUE(same(first.getWorldPos(), TooN::makeVector(1.0f, 2.0f, 3.0f)));
    EXPECT_EQ(Indexable<MapPoint>::_counter.load(), first.getIndex() + 4);
}

TEST(MapPointIndex, HandlesOrderByPayloadNotByIndex) {
    const MapPoint a;
    const MapPoint b;
    const MapPoint secondHandleOfA(a.getSharedData());
    // The set keeps two entries because a and secondHandleOfA are equivalent (neither is less than
    // the other), although they are separate handles with separate indexes.
    std::set<MapPoint> points{a, b, secondHandleOfA};
    EXPECT_EQ(points.size(), 2u);
    EXPECT_EQ(points.count(secondHandleOfA), 1u);
    EXPECT_FALSE(a < secondHandleOfA);
    EXPECT_FALSE(secondHandleOfA < a);
    // Exactly one of a < b and b < a holds, so distinct payloads always order strictly.
    EXPECT_NE(a < b, b < a);
}

// A written point whose stored index is then replaced.
Composite mapPointRecordWithIndex(const Variant& index) {
    // The MapPoint() here draws an index, so callers build this record before they set the
    // counter.
    Composite record = compositeOf(MapPoint());
    record["pointIndex"] = index;
    return record;
}

struct StoredIndexCase {
    const char* name;
    // counterBefore is set just before reading, stored replaces pointIndex, and counterAfter is
    // the counter value expected afterwards.
    std::int32_t counterBefore;
    std::int32_t stored;
    std::int32_t counterAfter;
};

// Lets gtest show the case name instead of raw bytes in failure output.
void PrintTo(const StoredIndexCase& c, std::ostream* out) {
    *out << c.name;
}

// Puts the counter back afterwards: points made by later tests must stay storable.
class MapPointStoredIndex : public ::testing::TestWithParam<StoredIndexCase> {
protected:
    void TearDown() override { Indexable<MapPoint>::_counter = _saved; }

private:
    // Read when the fixture is constructed, before the test body builds points or sets the
    // counter.
    std::int32_t _saved = Indexable<MapPoint>::_counter.load();
};

TEST_P(MapPointStoredIndex, RaisesTheCounterPastTheStoredIndexOnly) {
    const StoredIndexCase& c = GetParam();
    // The record and the null handle are both built before the counter is set, because each
    // construction draws an index and would move the counter off counterBefore.
    Composite record = mapPointRecordWithIndex(Variant(c.stored));
    MapPoint point(nullptr);
    Indexable<MapPoint>::_counter = c.counterBefore;
    SerializerCache cache;
    point.fromCompositeData(record, cache);
    EXPECT_EQ(point.getIndex(), c.stored);
    EXPECT_TRUE(point.hasData());
    EXPECT_EQ(Indexable<MapPoint>::_counter.load(), c.counterAfter);
}

// In every case the expected counter is max(counterBefore, stored + 1). Above: max(7, 42) = 42.
// Below: 100 stays. JustBelow: 42 is already stored + 1. Zero: 0 becomes 1. Highest: 2^30 - 1
// raises the counter to 2^30, and the next test shows that 2^30 itself is refused.
INSTANTIATE_TEST_SUITE_P(Cases, MapPointStoredIndex,
                         ::testing::Values(StoredIndexCase{"Above", 7, 41, 42}, StoredIndexCase{"Below", 100, 41, 100},
                                           StoredIndexCase{"JustBelow", 42, 41, 42},
                                           StoredIndexCase{"Zero", 0, 0, 1},
                                           StoredIndexCase{"Highest", 5, (1 << 30) - 1, 1 << 30}),
                         [](const auto& info) { return std::string(info.param.name); });

// A record that lacks either member, or whose index lies outside [0, 2^30), must throw
// std::out_of_range before anything changes: index, payload, position and counter all stay as they
// were.
TEST(MapPointIndex, RefusedRecordsLeaveHandleAndCounterAsTheyWere) {
    struct Case {
        const char* name;
        Composite record;
    };
    Composite withoutIndex = compositeOf(MapPoint());
    withoutIndex.erase("pointIndex");
    Composite withoutData = compositeOf(MapPoint());
    withoutData.erase("pointData");
    const std::vector<Case> cases{
        {"no pointIndex", withoutIndex},
        {"no pointData", withoutData},
        {"negative", mapPointRecordWithIndex(Variant(-1))},
        {"2^30", mapPointRecordWithIndex(Variant(1 << 30))},
        {"largest int", mapPointRecordWithIndex(Variant(INT_MAX))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MapPoint point;
        // A set position would show whether the payload was partly overwritten before the throw.
        point.setWorldPos(TooN::makeVector(4.0f, 5.0f, 6.0f));
        const std::shared_ptr<MapPointData> payload = point.getSharedData();
        const std::int32_t index = point.getIndex();
        const std::int32_t counter = Indexable<MapPoint>::_counter.load();
        // fromCompositeData takes the record by non-const reference and removes the members it
        // reads (see the partial-record test), so each case works on a copy.
        Composite record = c.record;
        SerializerCache cache;
        EXPECT_THROW(point.fromCompositeData(record, cache), std::out_of_range);
        EXPECT_EQ(point.getIndex(), index);
        EXPECT_EQ(point.getSharedData(), payload);
        EXPECT_TRUE(same(point.getWorldPos(), TooN::makeVector(4.0f, 5.0f, 6.0f)));
        EXPECT_EQ(Indexable<MapPoint>::_counter.load(), counter);
    }
}

TEST(MapPointIndex, ThreadsMakingPointsAtOnceGetDistinctIndexes) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 10000;
    std::vector<std::vector<std::int32_t>> indexes(kThreads);
    // Four threads draw indexes while this body keeps loading a record that stores 5, far below
    // the counter. The load must leave the counter alone, as in the Below case; lowering it would
    // hand out indexes again.
    ovrix::test::runOnOwnThread([&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&indexes, t] {
                // Each thread writes only its own inner vector, and the outer vector is never
                // resized while the threads run.
                indexes[static_cast<std::size_t>(t)].reserve(kPerThread);
                for (int i = 0; i < kPerThread; ++i) {
                    indexes[static_cast<std::size_t>(t)].push_back(MapPoint().getIndex());
                }
            });
        }
        // Loading raises the counter meanwhile; it must never take it back.
        Composite record = mapPointRecordWithIndex(Variant(5));
        for (int i = 0; i < 100; ++i) {
            Composite copy = record;
            SerializerCache cache;
            // The temporary null handle also draws an index, so the loader competes for the
            // counter too.
            MapPoint(nullptr).fromCompositeData(copy, cache);
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
    });
    std::set<std::int32_t> all;
    for (const std::vector<std::int32_t>& list : indexes) {
        ASSERT_EQ(list.size(), static_cast<std::size_t>(kPerThread));
        // Within one thread the indexes rise, because the counter only moves up.
        EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
        all.insert(list.begin(), list.end());
    }
    // 40000 distinct values across all threads means no index was handed out twice.
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kPerThread));
}

// ---------------------------------------------------------------------------------------------
// Geometry

TEST(MapPoint, NewPointsHaveThePayloadDefaults) {
    // A new payload starts at scale 5 and orientation -1, is initialized, is not bad and holds an
    // empty descriptor.
    const MapPoint point;
    const MapPointData& data = *point;
    EXPECT_FALSE(data.bad);
    EXPECT_FALSE(data.isFixed);
    EXPECT_TRUE(data.isInitialized);
    EXPECT_TRUE(same(data.worldPos, TooN::Zeros));
    EXPECT_EQ(data.response, 0.0f);
    EXPECT_EQ(data.sourceLevel, 0);
    EXPECT_TRUE(same(data.normal, TooN::Zeros));
    EXPECT_EQ(data.color, TooN::makeVector(0.0f, 0.0f, 0.0f, 0.0f));
    EXPECT_EQ(data.scale, 5.0f);
    EXPECT_EQ(data.maxParallax, 0.0f);
    EXPECT_TRUE(data.descriptor.empty());
    EXPECT_EQ(data.orientation, -1.0f);

    // initialize is called through a const handle: the constness covers the handle, not the shared
    // payload that receives the source level and response.
    point.initialize(2, 0.75f);
    EXPECT_EQ(point.getSourceLevel(), 2);
    EXPECT_EQ(point.getResponse(), 0.75f);
}

TEST(MapPoint, ScaleAndTransformationMoveThePositionAndTurnTheNormal) {
    // About π/2 radians about z, which maps (x, y, z) to (-y, x, z). So p = (1, 2, 3) goes to (-2,
    // 1, 3) and n = (0, 0.6, 0.8) to (-0.6, 0, 0.8).
    const TooN::SO3<float> quarterTurnZ(TooN::makeVector(0.0f, 0.0f, 1.5707963f));
    struct Case {
        const char* name;
        // Exactly one of the two is used: a scale when the transform is not given.
        double scale;
        TooN::SE3<float> transform;
        bool useTransform;
        Vector3 position;
        Vector3 normal;
    };
    const Vector3 p = TooN::makeVector(1.0f, 2.0f, 3.0f);
    const Vector3 n = TooN::makeVector(0.0f, 0.6f, 0.8f);
    // A scale multiplies the position and leaves the normal as it is. A translation adds to the
    // position only. A rotation turns both. With both, the point is rotated and then translated:
    // (-2, 1, 3) + (0, 0, -3) = (-2, 1, 0).
    const std::vector<Case> cases{
        {"scale 2", 2.0, {}, false, TooN::makeVector(2.0f, 4.0f, 6.0f), n},
        {"scale 0.5", 0.5, {}, false, TooN::makeVector(0.5f, 1.0f, 1.5f), n},
        {"translation", 0.0, TooN::SE3<float>(TooN::SO3<float>(), TooN::makeVector(1.0f, -1.0f, 0.5f)), true,
         TooN::makeVector(2.0f, 1.0f, 3.5f), n},
        {"rotation", 0.0, TooN::SE3<float>(quarterTurnZ, TooN::makeVector(0.0f, 0.0f, 0.0f)), true,
         TooN::makeVector(-2.0f, 1.0f, 3.0f), TooN::makeVector(-0.6f, 0.0f, 0.8f)},
        {"rotation and translation", 0.0, TooN::SE3<float>(quarterTurnZ, TooN::makeVector(0.0f, 0.0f, -3.0f)), true,
         TooN::makeVector(-2.0f, 1.0f, 0.0f), TooN::makeVector(-0.6f, 0.0f, 0.8f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MapPoint point;
        point.setWorldPos(p);
        point->normal = n;
        point->scale = 7.0f;
        if (c.useTransform) {
            point.applyTransformation(c.transform);
        } else {
            point.applyScale(c.scale);
        }
        for (int i = 0; i < 3; ++i) {
            // The tolerance absorbs the rounding of the quarter-turn angle.
            EXPECT_NEAR(point.getWorldPos()[i], c.position[i], 1e-6f) << i;
            EXPECT_NEAR(point.getNormalVector()[i], c.normal[i], 1e-6f) << i;
        }
        // Neither a scale nor a transform touches the payload's scale field.
        EXPECT_EQ(point.getScale(), 7.0f);
    }
}

// ---------------------------------------------------------------------------------------------
// Descriptor choice

// A descriptor of `bytes` bytes with the given bits set.
Bytes withBits(std::size_t bytes, std::initializer_list<int> bits) {
    Bytes descriptor(bytes, 0);
    for (int bit : bits) {
        // Bit b sets bit b % 8 of byte b / 8, lowest bit first; for example, bit 10 sets 0x04 in
        // byte 1.
        descriptor[static_cast<std::size_t>(bit / 8)] |= static_cast<unsigned char>(1u << (bit % 8));
    }
    return descriptor;
}

// Bits first, first + 1, ..., first + count - 1.
Bytes withBitRange(std::size_t bytes, int first, int count) {
    Bytes descriptor(bytes, 0);
    // Same numbering as withBits, over the range [first, first + count).
    for (int bit = first; bit < first + count; ++bit) {
        descriptor[static_cast<std::size_t>(bit / 8)] |= static_cast<unsigned char>(1u << (bit % 8));
    }
    return descriptor;
}

// Members C0.. of a loose cluster (2 apart from each other), and a tight pair P, Q (1 apart),
// far from the cluster, all written `offset` bits into descriptors of `bytes` bytes.
struct Clusters {
    // Loose member k holds only bit offset + k, so two members differ in 2 bits. p holds 40 bits
    // from offset + 100 and q holds 41, so they differ in 1. A loose member is 41 bits from p and
    // 42 from q.
    std::vector<Bytes> loose;
    Bytes p;
    Bytes q;
};

Clusters makeClusters(std::size_t bytes, int offset, int looseCount) {
    Clusters c;
    for (int k = 0; k < looseCount; ++k) {
        c.loose.push_back(withBits(bytes, {offset + k}));
    }
    // Needs offset + 141 < bytes * 8; with 32 bytes and offset 0 the highest bit is 140, below
    // 256.
    c.p = withBitRange(bytes, offset + 100, 40);
    c.q = withBitRange(bytes, offset + 100, 41);
    return c;
}

Bytes chosenFrom(const std::vector<Bytes>& descriptors) {
    MapPoint point;
    // Runs the choice on a fresh point and returns whatever the payload holds afterwards.
    point.updateDescriptor(descriptors);
    return point->descriptor;
}

TEST(MapPointDescriptor, ListsOfUpToThreeKeepTheFirst) {
    const Clusters c = makeClusters(32, 0, 2);
    // The tight pair would win any rank above 0.
    EXPECT_EQ(chosenFrom({c.loose[0]}), c.loose[0]);
    // Even with p present, a list of two or three keeps the first entry without comparing
    // distances.
    EXPECT_EQ(chosenFrom({c.loose[0], c.p}), c.loose[0]);
    EXPECT_EQ(chosenFrom({c.loose[0], c.p, c.q}), c.loose[0]);
}

TEST(MapPointDescriptor, TheRankFollowsTheListLength) {
    // Five descriptors rank by the nearest other descriptor: the tight pair wins.
    const Clusters c = makeClusters(32, 0, 4);
    // Nearest distances here: each loose member 2, p 1, q 1. The lowest is 1, and p comes before
    // q. In the six-entry list the second-nearest distances are 2 for each loose member, 41 for p
    // and 42 for q, so loose[0] wins.
    EXPECT_EQ(chosenFrom({c.loose[0], c.loose[1], c.loose[2], c.p, c.q}), c.p);
    // Six rank by the second nearest: the loose cluster wins, its earliest member.
    EXPECT_EQ(chosenFrom({c.loose[0], c.loose[1], c.loose[2], c.loose[3], c.p, c.q}), c.loose[0]);
    // Four, like five, by the nearest.
    EXPECT_EQ(chosenFrom({c.loose[0], c.loose[1], c.p, c.q}), c.p);
}

TEST(MapPointDescriptor, TiesKeepTheEarliest) {
    const Clusters c = makeClusters(32, 0, 2);
    // q and p tie at distance 1: q comes first here.
    EXPECT_EQ(chosenFrom({c.loose[0], c.q, c.p, c.loose[1]}), c.q);
    // The same pair later in the list: still the earlier of the two.
    EXPECT_EQ(chosenFrom({c.loose[0], c.loose[1], c.q, c.p}), c.q);
}

TEST(MapPointDescriptor, SixtyFourByteDescriptorsCountAllTheirBits) {
    // The first 32 bytes are equal everywhere: a 256-bit distance would see no difference and
    // keep the first descriptor.
    const Clusters c = makeClusters(64, 256, 4);
    EXPECT_EQ(chosenFrom({c.loose[0], c.loose[1], c.loose[2], c.p, c.q}), c.p);
}

TEST(MapPointDescriptor, RefusedListsKeepTheDescriptor) {
    const Bytes current = withBits(32, {7});
    const Clusters c = makeClusters(32, 0, 3);
    const Clusters wide = makeClusters(64, 0, 3);
    struct Case {
        const char* name;
        std::vector<Bytes> list;
    };
    // Every list here is refused before any choice, even the three-entry ones that would otherwise
    // keep their first entry. They have no entry, a first entry that is neither 32 nor 64 bytes,
    // mixed lengths, or an empty entry.
    const std::vector<Case> cases{
        {"empty", {}},
        {"first of 16 bytes", {Bytes(16, 0xff), c.p, c.q}},
        {"first of 33 bytes", {Bytes(33, 0), c.p, c.q}},
        {"32 then 64 bytes", {c.loose[0], c.loose[1], wide.p, c.q}},
        {"64 then 32 bytes", {wide.loose[0], wide.loose[1], c.p, wide.q}},
        {"an empty one later", {c.loose[0], c.loose[1], Bytes(), c.q}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        MapPoint point;
        point->descriptor = current;
        point.updateDescriptor(k.list);
        EXPECT_EQ(point->descriptor, current);
    }
}

// ---------------------------------------------------------------------------------------------
// Records

using TwoPoints = test::TwoHandles<MapPoint>;

TwoPoints throughBinaryStream(const TwoPoints& written) {
    TwoPoints read;
    // Fails the calling test if the stream round trip reports failure, and still returns whatever
    // was read.
    EXPECT_TRUE(test::throughBinaryStream(written, read));
    return read;
}

// Every field differs from its default, so a field that is not written cannot pass by falling back
// to the default. -2.5e7 and 1e-30 test float bits away from ordinary magnitudes.
void fillPayload(MapPointData& data) {
    data.bad = true;
    data.isFixed = true;
    data.isInitialized = false;
    data.worldPos = TooN::makeVector(0.1f, -2.5e7f, 3.3333333f);
    data.response = 0.0371f;
    data.sourceLevel = 3;
    data.normal = TooN::makeVector(0.6f, -0.8f, 1e-30f);
    data.color = TooN::makeVector(0.2f, 0.4f, 0.6f, 1.0f);
    data.scale = 1.7f;
    data.maxParallax = 12.5f;
    // 64 bytes with bits 3 to 202 set, so the set bits cross byte boundaries in both halves.
    data.descriptor = withBitRange(64, 3, 200);
    data.orientation = 359.99f;
}

TEST(MapPointRecord, EveryPayloadFieldComesBackExactlyThroughABinaryStream) {
    TwoPoints written;
    fillPayload(*written.first);
    const TwoPoints read = throughBinaryStream(written);
    ASSERT_TRUE(read.first.hasData());
    const MapPointData& a = *read.first;
    const MapPointData& b = *written.first;
    EXPECT_EQ(read.first.getIndex(), written.first.getIndex());
    EXPECT_EQ(a.bad, b.bad);
    EXPECT_EQ(a.isFixed, b.isFixed);
    EXPECT_EQ(a.isInitialized, b.isInitialized);
    EXPECT_TRUE(same(a.worldPos, b.worldPos));
    EXPECT_EQ(a.response, b.response);
    EXPECT_EQ(a.sourceLevel, b.sourceLevel);
    EXPECT_TRUE(same(a.normal, b.normal));
    EXPECT_EQ(a.color, b.color);
    EXPECT_EQ(a.scale, b.scale);
    EXPECT_EQ(a.maxParallax, b.maxParallax);
    EXPECT_EQ(a.descriptor, b.descriptor);
    EXPECT_EQ(a.orientation, b.orientation);
    // The other point is its own.
    EXPECT_NE(read.second.getSharedData(), read.first.getSharedData());
    EXPECT_EQ(read.second->scale, 5.0f);
}

TEST(MapPointRecord, HandlesSharingAPayloadShareOneAfterReading) {
    TwoPoints written;
    // The second handle is replaced by one over the first's payload, so the pair is written as two
    // indexes over one payload.
    written.second = MapPoint(written.first.getSharedData());
    written.first->sourceLevel = 2;
    const TwoPoints read = throughBinaryStream(written);
    ASSERT_TRUE(read.first.hasData());
    // Reading rebuilds the sharing: the two handles hold one pointer, and each keeps its own
    // index.
    EXPECT_EQ(read.first.getSharedData(), read.second.getSharedData());
    EXPECT_EQ(read.first.getIndex(), written.first.getIndex());
    EXPECT_EQ(read.second.getIndex(), written.second.getIndex());
    EXPECT_EQ(read.second->sourceLevel, 2);
}

TEST(MapPointRecord, PayloadMembersAreWrittenInOrderAndReadOnlyWhenPresent) {
    MapPointData written;
    fillPayload(written);
    const Composite record = compositeOf(written);
    const std::vector<std::pair<std::string, Variant::Type>> kinds{
        {"bad", Variant::Bool},         {"isFixed", Variant::Bool},     {"isInitialized", Variant::Bool},
        {"worldPos", Variant::Array},   {"response", Variant::Float},   {"sourceLevel", Variant::Int},
        {"normal", Variant::Array},     {"color", Variant::Array},      {"scale", Variant::Float},
        {"maxParallax", Variant::Float}, {"descriptor", Variant::Blob}, {"orientation", Variant::Float},
    };
    // Exactly twelve members, each one present once and of the listed kind; color is an array of
    // 4.
    ASSERT_EQ(record.size(), kinds.size());
    for (const auto& [key, kind] : kinds) {
        ASSERT_EQ(record.count(key), 1u) << key;
        EXPECT_EQ(record.at(key).getType(), kind) << key;
    }
    EXPECT_EQ(record.at("color").asArray().size(), 4u);

    // Without "orientation" and "scale" a fresh payload keeps -1 and 5; unknown members stay.
    Composite partial = record;
    partial.erase("orientation");
    partial.erase("scale");
    partial["laterMember"] = Variant(1);
    MapPointData read;
    SerializerCache cache;
    // Members that are absent leave the fresh defaults in place. Reading removes each member it
    // uses, so only the unknown one is left in partial.
    read.fromCompositeData(partial, cache);
    EXPECT_EQ(read.orientation, -1.0f);
    EXPECT_EQ(read.scale, 5.0f);
    EXPECT_EQ(read.maxParallax, 12.5f);
    EXPECT_EQ(read.descriptor, written.descriptor);
    ASSERT_EQ(partial.size(), 1u);
    EXPECT_EQ(partial.count("laterMember"), 1u);
}

TEST(MapPointRecord, VectorsReadFromFloatAndDoubleElements) {
    Composite record{
        {"worldPos", Variant::makeArray({Variant(1.5f), Variant(-2.0f), Variant(0.25f)})},
        {"normal", Variant::makeArray({Variant(0.5), Variant(0.25), Variant(-1.0)})},
        // Short, and with an element of another kind: zeros where nothing usable is stored.
        {"color", Variant::makeArray({Variant(0.75f), Variant(1)})},
    };
    MapPointData read;
    read.color = TooN::makeVector(9.0f, 9.0f, 9.0f, 9.0f);
    SerializerCache cache;
    read.fromCompositeData(record, cache);
    EXPECT_TRUE(same(read.worldPos, TooN::makeVector(1.5f, -2.0f, 0.25f)));
    EXPECT_TRUE(same(read.normal, TooN::makeVector(0.5f, 0.25f, -1.0f)));
    EXPECT_EQ(read.color, TooN::makeVector(0.75f, 0.0f, 0.0f, 0.0f));
}

TEST(MapPointRecord, APayloadHandleOfAnotherRecordLeavesThePointWithoutPayload) {
    // Index 0 is the null object of every pass.
    Composite record = compositeOf(MapPoint());
    // A payload handle at index 0, as the test comment says, leaves the point with no payload
    // rather than throwing.
    record["pointData"] = Variant::makeHandle(0, {Variant::makeComposite()});
    MapPoint point;
    SerializerCache cache;
    point.fromCompositeData(record, cache);
    EXPECT_FALSE(point.hasData());
}

}  // namespace
}  // namespace keldra
