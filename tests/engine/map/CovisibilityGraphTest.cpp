#include "engine/map/CovisibilityGraph.h"
#include "engine/serialization/SerializerCache.h"
#include "tests/engine/support/BinaryRoundTrip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <string>
#include <vector>

namespace keldra {
namespace {

using Composite = std::map<std::string, Variant>;
using Graph = CovisibilityGraph::Graph;
using Observers = CovisibilityGraph::Observers;
using Indexes = std::vector<std::int32_t>;

// A keyframe with its own payload and the given frame index, as one read from a file.
KeyFrame keyFrameWithIndex(std::int32_t index) {
    Composite record;
    SerializerCache writing;
    KeyFrame().toCompositeData(record, writing);
    record["frameIndex"] = Variant(index);
    KeyFrame frame;
    SerializerCache reading;
    frame.fromCompositeData(record, reading);
    return frame;
}

Observers observersOf(std::initializer_list<KeyFrame> keyFrames) {
    Observers observers;
    for (const KeyFrame& keyFrame : keyFrames) {
        observers.emplace(keyFrame, Measurement());
    }
    return observers;
}

Variant storedGraph(const Graph& entries) {
    SerializerCache cache;
    Variant stored;
    Variant::Convert<Graph>::VfromT(entries, stored, cache);
    return stored;
}

CovisibilityGraph graphOf(const Graph& entries) {
    CovisibilityGraph graph;
    Composite record{{"graph", storedGraph(entries)}};
    SerializerCache cache;
    graph.fromCompositeData(record, cache);
    EXPECT_EQ(graph.graph(), entries);
    return graph;
}

class CovisibilityGraphTest : public ::testing::Test {
protected:
    const KeyFrame k1 = keyFrameWithIndex(1);
    const KeyFrame k2 = keyFrameWithIndex(2);
    const KeyFrame k3 = keyFrameWithIndex(3);
    const KeyFrame k5 = keyFrameWithIndex(5);
    const KeyFrame k7 = keyFrameWithIndex(7);
    const KeyFrame k9 = keyFrameWithIndex(9);
};

TEST_F(CovisibilityGraphTest, ANewObserverRaisesItsPairsAndARemovedPointLowersAllOfThem) {
    CovisibilityGraph graph = graphOf({{{3, 7}, 1}, {{3, 9}, 1}, {{7, 9}, 1}, {{5, 7}, 5}});
    // The point's complete observer map, the new keyframe 5 included.
    graph.addMeasurement(k5, observersOf({k3, k7, k9, k5}));
    EXPECT_EQ(graph.graph(),
              (Graph{{{3, 5}, 1}, {{3, 7}, 1}, {{3, 9}, 1}, {{5, 7}, 6}, {{5, 9}, 1}, {{7, 9}, 1}}));

    graph.removeMeasurements(observersOf({k3, k5, k7, k9}));
    EXPECT_EQ(graph.graph(),
              (Graph{{{3, 5}, 0}, {{3, 7}, 0}, {{3, 9}, 0}, {{5, 7}, 5}, {{5, 9}, 0}, {{7, 9}, 0}}));

    // Fewer than two observers share nothing.
    const Graph before = graph.graph();
    graph.removeMeasurements(observersOf({k3}));
    graph.removeMeasurements(Observers());
    graph.addMeasurement(k3, observersOf({k3}));
    EXPECT_EQ(graph.graph(), before);
}

TEST_F(CovisibilityGraphTest, RemovingAnUncountedObservationEntersThePairBelowZero) {
    CovisibilityGraph graph;
    graph.removeMeasurement(k3, observersOf({k3, k7}));
    graph.removeMeasurement(k9, observersOf({k1}));
    EXPECT_EQ(graph.graph(), (Graph{{{3, 7}, -1}, {{1, 9}, -1}}));
    EXPECT_FALSE(graph.empty());
    graph.resetGraph();
    EXPECT_TRUE(graph.empty());
}

TEST_F(CovisibilityGraphTest, HandlesOfOneFrameIndexNeverFormAPair) {
    const KeyFrame other5 = keyFrameWithIndex(5);
    ASSERT_NE(other5.getSharedData(), k5.getSharedData());
    CovisibilityGraph graph;
    graph.addMeasurement(k5, observersOf({other5, k7}));
    EXPECT_EQ(graph.graph(), (Graph{{{5, 7}, 1}}));
    graph.removeMeasurements(observersOf({k5, other5, k7}));
    EXPECT_EQ(graph.graph(), (Graph{{{5, 7}, -1}}));

    // So the stored graph stays readable.
    CovisibilityGraph read;
    ASSERT_TRUE(test::throughBinaryStream(graph, read));
    EXPECT_EQ(read.graph(), graph.graph());
}

TEST_F(CovisibilityGraphTest, CountsSaturate) {
    CovisibilityGraph graph = graphOf({{{1, 2}, INT_MAX}, {{1, 3}, INT_MIN}, {{2, 3}, INT_MIN}});
    graph.addMeasurement(k1, observersOf({k2}));
    graph.removeMeasurement(k1, observersOf({k3}));
    graph.removeMeasurements(observersOf({k2, k3}));
    EXPECT_EQ(graph.graph(), (Graph{{{1, 2}, INT_MAX}, {{1, 3}, INT_MIN}, {{2, 3}, INT_MIN}}));
}

TEST_F(CovisibilityGraphTest, CoVisibleKeyFramesComeMostSharedFirst) {
    const CovisibilityGraph graph =
        graphOf({{{1, 5}, 4}, {{2, 5}, -1}, {{3, 4}, 100}, {{5, 6}, 0}, {{5, 9}, 7}, {{5, 8}, 4}, {{1, 9}, 50}});
    struct Case {
        std::size_t n;
        Indexes expected;
    };
    // Equal counts come by ascending index; counts of 0 and below are listed too.
    for (const Case& c : {Case{100, {9, 1, 8, 6, 2}}, Case{5, {9, 1, 8, 6, 2}}, Case{2, {9, 1}}, Case{0, {}}}) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(graph.getCoVisibleKeyFrames(k5, c.n), c.expected);
        Indexes filled{42, 43, 44, 45, 46, 47, 48};
        graph.getCoVisibleKeyFrames(k5, c.n, filled);
        EXPECT_EQ(filled, c.expected);
    }
    EXPECT_TRUE(graph.getCoVisibleKeyFrames(k7, 10).empty());
    EXPECT_EQ(graph.getCoVisibleKeyFrames(k3, 10), (Indexes{4}));
}

// The graph's answers against a walk over every entry, on random graphs whose keyframes pair
// with some indexes below and above them and not with others.
TEST(CovisibilityGraphSearch, AgreesWithAFullWalkOnRandomGraphs) {
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> index(0, 29);
    std::uniform_int_distribution<int> count(-3, 12);
    for (int round = 0; round < 20; ++round) {
        Graph entries;
        for (int i = 0; i < 150; ++i) {
            const int a = index(random);
            const int b = index(random);
            if (a != b) {
                entries[{std::min(a, b), std::max(a, b)}] = count(random);
            }
        }
        const CovisibilityGraph graph = graphOf(entries);
        // Index 30 is in no pair.
        for (std::int32_t k = 0; k <= 30; ++k) {
            std::vector<std::pair<std::int32_t, std::int32_t>> walked;  // (count, other index)
            Graph without;
            for (const auto& [key, shared] : entries) {
                if (key.first == k || key.second == k) {
                    walked.emplace_back(shared, key.first == k ? key.second : key.first);
                } else {
                    without.emplace(key, shared);
                }
            }
            std::sort(walked.begin(), walked.end(),
                      [](const auto& a, const auto& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
            const KeyFrame keyFrame = keyFrameWithIndex(k);
            for (std::size_t n : {std::size_t(0), std::size_t(1), std::size_t(3), walked.size(), std::size_t(1000)}) {
                Indexes expected;
                for (std::size_t i = 0; i < std::min(n, walked.size()); ++i) {
                    expected.push_back(walked[i].second);
                }
                ASSERT_EQ(graph.getCoVisibleKeyFrames(keyFrame, n), expected) << "round " << round << " k " << k;
            }
            CovisibilityGraph removed = graph;
            removed.removeKeyFrame(keyFrame);
            ASSERT_EQ(removed.graph(), without) << "round " << round << " k " << k;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Records

TEST(CovisibilityGraphRecord, RoundTripsThroughABinaryStreamAsPairsOfKeyAndCount) {
    const Graph entries{{{0, 1}, 3}, {{0, (1 << 30) - 1}, INT_MIN}, {{2, 7}, -1}, {{7, 9}, INT_MAX}, {{8, 9}, 0}};
    const CovisibilityGraph written = graphOf(entries);

    Composite record;
    SerializerCache cache;
    written.toCompositeData(record, cache);
    ASSERT_EQ(record.size(), 1u);
    const Variant& stored = record.at("graph");
    ASSERT_EQ(stored.getType(), Variant::Array);
    ASSERT_EQ(stored.asArray().size(), entries.size());
    const Variant& second = stored.asArray()[1];
    ASSERT_EQ(second.asArray().size(), 2u);
    EXPECT_EQ(second.asArray()[0].asArray()[0].as<int>(), 0);
    EXPECT_EQ(second.asArray()[0].asArray()[1].as<int>(), (1 << 30) - 1);
    EXPECT_EQ(second.asArray()[1].getType(), Variant::Int);
    EXPECT_EQ(second.asArray()[1].as<int>(), INT_MIN);

    CovisibilityGraph read = graphOf({{{4, 5}, 1}});
    ASSERT_TRUE(test::throughBinaryStream(written, read));
    EXPECT_EQ(read.graph(), entries);

    // An empty graph stays empty.
    CovisibilityGraph readEmpty = graphOf({{{4, 5}, 1}});
    ASSERT_TRUE(test::throughBinaryStream(CovisibilityGraph(), readEmpty));
    EXPECT_TRUE(readEmpty.empty());
}

Variant entry(Variant first, Variant second, Variant count) {
    return Variant::makeArray({Variant::makeArray({std::move(first), std::move(second)}), std::move(count)});
}

TEST(CovisibilityGraphRecord, AKeyStoredTwiceKeepsItsFirstCountAndTheMemberIsTakenOut) {
    Composite record{{"graph", Variant::makeArray({entry(Variant(1), Variant(2), Variant(5)),
                                                   entry(Variant(0), Variant(4), Variant(1)),
                                                   entry(Variant(1), Variant(2), Variant(9))})},
                     {"other", Variant(3)}};
    CovisibilityGraph graph = graphOf({{{6, 8}, 2}});
    SerializerCache cache;
    graph.fromCompositeData(record, cache);
    EXPECT_EQ(graph.graph(), (Graph{{{0, 4}, 1}, {{1, 2}, 5}}));
    EXPECT_EQ(record.count("graph"), 0u);
    EXPECT_EQ(record.count("other"), 1u);
}

TEST(CovisibilityGraphRecord, WithoutAGraphMemberTheGraphStays) {
    CovisibilityGraph graph = graphOf({{{6, 8}, 2}});
    Composite record{{"graf", storedGraph({{{1, 2}, 1}})}};
    SerializerCache cache;
    graph.fromCompositeData(record, cache);
    EXPECT_EQ(graph.graph(), (Graph{{{6, 8}, 2}}));
    EXPECT_EQ(record.size(), 1u);
}

TEST(CovisibilityGraphRecord, AnyMalformedEntryReadsAsAnEmptyGraph) {
    const Variant good = entry(Variant(1), Variant(2), Variant(5));
    struct Case {
        const char* name;
        Variant stored;
    };
    const std::vector<Case> cases{
        {"graph no array", Variant(3)},
        {"entry no array", Variant::makeArray({good, Variant(4)})},
        {"entry of one item", Variant::makeArray({good, Variant::makeArray({Variant::makeArray({Variant(3), Variant(4)})})})},
        {"entry of three items",
         Variant::makeArray({good, Variant::makeArray({Variant::makeArray({Variant(3), Variant(4)}), Variant(1), Variant(1)})})},
        {"key of one index", Variant::makeArray({good, Variant::makeArray({Variant::makeArray({Variant(3)}), Variant(1)})})},
        {"key of three indexes",
         Variant::makeArray({good, Variant::makeArray({Variant::makeArray({Variant(3), Variant(4), Variant(5)}), Variant(1)})})},
        {"key no array", Variant::makeArray({good, Variant::makeArray({Variant(3), Variant(1)})})},
        {"index a double", Variant::makeArray({good, entry(Variant(3.0), Variant(4), Variant(1))})},
        {"index unsigned", Variant::makeArray({good, entry(Variant(3), Variant(4u), Variant(1))})},
        {"count a float", Variant::makeArray({good, entry(Variant(3), Variant(4), Variant(1.0f))})},
        {"first equals second", Variant::makeArray({good, entry(Variant(4), Variant(4), Variant(1))})},
        {"first above second", Variant::makeArray({good, entry(Variant(5), Variant(4), Variant(1))})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CovisibilityGraph graph = graphOf({{{6, 8}, 2}});
        Composite record{{"graph", c.stored}};
        SerializerCache cache;
        graph.fromCompositeData(record, cache);
        EXPECT_TRUE(graph.empty());
        EXPECT_TRUE(record.empty());
    }
}

}  // namespace
}  // namespace keldra
