#include "engine/geometry/BFMatcher.h"

#include <gtest/gtest.h>

#include <bitset>
#include <cfloat>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace keldra {
namespace {

using Descriptor = std::vector<unsigned char>;
using Lists = std::vector<std::vector<Match>>;

// `bytes` zero bytes with `bits` bits set, starting at bit `from`.
Descriptor withBits(int bytes, int bits, int from = 0) {
    Descriptor d(static_cast<std::size_t>(bytes), 0);
    for (int b = from; b < from + bits; ++b) {
        d[static_cast<std::size_t>(b / 8)] |= static_cast<unsigned char>(1u << (b % 8));
    }
    return d;
}

Layer<unsigned char> layerOf(const std::vector<Descriptor>& rows, int width) {
    Descriptor packed;
    for (const Descriptor& row : rows) {
        packed.insert(packed.end(), row.begin(), row.end());
    }
    return Layer<unsigned char>(width, static_cast<int>(rows.size()), packed.empty() ? nullptr : packed.data(),
                                FrameColorSpace::Grey);
}

FeaturePoint pointOf(const Descriptor& d) {
    FeaturePoint point(static_cast<int>(d.size()));
    point.descriptor = d;
    return point;
}

std::vector<std::shared_ptr<FeaturePoint>> sharedPoints(const std::vector<Descriptor>& rows) {
    std::vector<std::shared_ptr<FeaturePoint>> points;
    for (const Descriptor& d : rows) {
        points.push_back(std::make_shared<FeaturePoint>(pointOf(d)));
    }
    return points;
}

void expectMatch(const Match& m, int query, int train, float distance, const std::string& what) {
    EXPECT_EQ(m.queryIdx, query) << what;
    EXPECT_EQ(m.trainIdx, train) << what;
    EXPECT_EQ(m.distance, distance) << what;
    EXPECT_EQ(m.ratio, FLT_MAX) << what;
}

void expectDefault(const Match& m, const std::string& what) {
    expectMatch(m, -1, -1, FLT_MAX, what);
}

struct NearestCase {
    const char* name;
    std::vector<int> distances;  // of the training rows, in order
    int bestTrain;
    float bestDistance;
    int secondTrain;  // -1: the second place stays at its default
    float secondDistance;
};

const NearestCase kNearestCases[] = {
    {"5, 3, 3, 7", {5, 3, 3, 7}, 1, 3.0f, 2, 3.0f},
    {"4, 4", {4, 4}, 0, 4.0f, 1, 4.0f},
    {"one training row", {9}, 0, 9.0f, -1, FLT_MAX},
    {"better ones later", {8, 6, 2, 0}, 3, 0.0f, 2, 2.0f},
    {"a later second", {1, 6, 2, 9}, 0, 1.0f, 2, 2.0f},
};

TEST(BFMatcherLayers, KeepsTheTwoNearestRowsFirstOfferedWinningTies) {
    const BFMatcher matcher;
    for (const int width : {32, 64}) {
        for (const NearestCase& c : kNearestCases) {
            std::vector<Descriptor> train;
            for (const int d : c.distances) {
                // On 64-byte rows the bits sit in the second half: only the 512-bit count sees them.
                train.push_back(withBits(width, d, width == 64 ? 300 : 0));
            }
            Lists out;
            matcher.knnMatch(layerOf({withBits(width, 0)}, width), layerOf(train, width), out, 2);
            const std::string what = std::string(c.name) + ", width " + std::to_string(width);
            ASSERT_EQ(out.size(), 1u) << what;
            ASSERT_EQ(out[0].size(), 2u) << what;
            expectMatch(out[0][0], 0, c.bestTrain, c.bestDistance, what + ", best");
            if (c.secondTrain < 0) {
                expectDefault(out[0][1], what + ", second");
            } else {
                expectMatch(out[0][1], 0, c.secondTrain, c.secondDistance, what + ", second");
            }
        }
    }
}

TEST(BFMatcherLayers, AgreesWithABitCountOnRandomDescriptors) {
    std::mt19937 random(3);
    for (const int width : {32, 64}) {
        std::vector<Descriptor> queries(40, Descriptor(static_cast<std::size_t>(width)));
        // More training rows than the matcher measures at a time, the last run a partial one.
        std::vector<Descriptor> train(300, Descriptor(static_cast<std::size_t>(width)));
        for (auto* set : {&queries, &train}) {
            for (Descriptor& d : *set) {
                for (unsigned char& b : d) {
                    b = static_cast<unsigned char>(random());
                }
            }
        }
        Lists out;
        BFMatcher().knnMatch(layerOf(queries, width), layerOf(train, width), out, 2);
        ASSERT_EQ(out.size(), queries.size());
        for (std::size_t q = 0; q < queries.size(); ++q) {
            float best = FLT_MAX;
            float second = FLT_MAX;
            int bestIdx = -1;
            int secondIdx = -1;
            for (std::size_t t = 0; t < train.size(); ++t) {
                int bits = 0;
                for (int b = 0; b < width; ++b) {
                    bits += static_cast<int>(std::bitset<8>(queries[q][b] ^ train[t][b]).count());
                }
                const auto d = static_cast<float>(bits);
                if (d < best) {
                    second = best;
                    secondIdx = bestIdx;
                    best = d;
                    bestIdx = static_cast<int>(t);
                } else if (d < second) {
                    second = d;
                    secondIdx = static_cast<int>(t);
                }
            }
            const std::string what = "width " + std::to_string(width) + ", query " + std::to_string(q);
            expectMatch(out[q][0], static_cast<int>(q), bestIdx, best, what);
            expectMatch(out[q][1], static_cast<int>(q), secondIdx, second, what);
        }
    }
}

TEST(BFMatcherLayers, DescriptorsOfAnotherLengthAreNotCompared) {
    struct Case {
        const char* name;
        int queryWidth;
        int trainWidth;
    };
    for (const Case c : {Case{"32 against 64", 32, 64}, Case{"64 against 32", 64, 32}, Case{"16 bytes", 16, 16},
                         Case{"48 bytes", 48, 48}}) {
        Lists out;
        BFMatcher().knnMatch(layerOf({withBits(c.queryWidth, 1), withBits(c.queryWidth, 2)}, c.queryWidth),
                             layerOf({withBits(c.trainWidth, 3)}, c.trainWidth), out, 2);
        ASSERT_EQ(out.size(), 2u) << c.name;
        for (const auto& list : out) {
            ASSERT_EQ(list.size(), 2u) << c.name;
            expectDefault(list[0], c.name);
            expectDefault(list[1], c.name);
        }
    }
}

TEST(BFMatcherLayers, AppendsAListOfKPerQueryRow) {
    const BFMatcher matcher;
    const auto query = layerOf({withBits(32, 1), withBits(32, 6)}, 32);
    const auto train = layerOf({withBits(32, 4), withBits(32, 0)}, 32);

    Lists out(1, std::vector<Match>(1, Match{5, 6, 7.0f}));
    matcher.knnMatch(query, train, out, 2);
    matcher.knnMatch(query, train, out, 3);
    ASSERT_EQ(out.size(), 5u);
    expectMatch(out[0][0], 5, 6, 7.0f, "kept");
    for (const std::size_t block : {1u, 3u}) {
        expectMatch(out[block][0], 0, 1, 1.0f, "query 0");
        expectMatch(out[block][1], 0, 0, 3.0f, "query 0");
        expectMatch(out[block + 1][0], 1, 0, 2.0f, "query 1");
        expectMatch(out[block + 1][1], 1, 1, 6.0f, "query 1");
    }
    ASSERT_EQ(out[1].size(), 2u);
    ASSERT_EQ(out[3].size(), 3u);
    expectDefault(out[3][2], "third place");

    // No training rows: every list stays at its defaults.
    Lists empty;
    matcher.knnMatch(query, Layer<unsigned char>(), empty, 2);
    ASSERT_EQ(empty.size(), 2u);
    expectDefault(empty[1][0], "no training rows");
}

// A kept output is rewritten in place: same matches as appending into an empty output, the
// lists it held reused whatever they contained, surplus lists dropped.
TEST(BFMatcherLayers, ReplacingReusesTheListsTheOutputHolds) {
    const BFMatcher matcher;
    const auto query = layerOf({withBits(32, 0), withBits(32, 5)}, 32);
    const auto train = layerOf({withBits(32, 4), withBits(32, 0), withBits(32, 7)}, 32);
    Lists expected;
    matcher.knnMatch(query, train, expected, 2);

    Lists out{std::vector<Match>(5, Match{9, 9, 0.5f}), {Match{8, 8, 0.0f}}, std::vector<Match>(2)};
    const Match* firstList = out[0].data();
    matcher.knnMatchReplacing(query, train, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].data(), firstList);
    for (std::size_t q = 0; q < out.size(); ++q) {
        ASSERT_EQ(out[q].size(), 2u);
        for (std::size_t place = 0; place < 2; ++place) {
            const Match& want = expected[q][place];
            expectMatch(out[q][place], want.queryIdx, want.trainIdx, want.distance,
                        "query " + std::to_string(q) + ", place " + std::to_string(place));
        }
    }

    // Rows of another width are not compared: every list back at its defaults.
    matcher.knnMatchReplacing(query, layerOf({withBits(64, 1)}, 64), out);
    ASSERT_EQ(out.size(), 2u);
    for (const auto& list : out) {
        ASSERT_EQ(list.size(), 2u);
        expectDefault(list[0], "other width");
        expectDefault(list[1], "other width");
    }
    matcher.knnMatchReplacing(Layer<unsigned char>(), train, out);
    EXPECT_TRUE(out.empty());
}

TEST(BFMatcherLayers, FewerThanTwoPlacesThrowBeforeStoringAnything) {
    const BFMatcher matcher;
    const auto query = layerOf({withBits(32, 1)}, 32);
    const auto train = layerOf({withBits(32, 4)}, 32);
    for (const int k : {1, 0, -3}) {
        Lists out(1);
        EXPECT_THROW(matcher.knnMatch(query, train, out, k), std::out_of_range) << k;
        EXPECT_EQ(out.size(), 1u) << k;
        EXPECT_TRUE(out[0].empty()) << k;
    }
    // Nothing to compare: nothing to refuse.
    Lists out;
    matcher.knnMatch(query, Layer<unsigned char>(), out, 1);
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].size(), 1u);
    expectDefault(out[0][0], "k = 1 without training rows");
    matcher.knnMatch(Layer<unsigned char>(), train, out, 0);
    EXPECT_EQ(out.size(), 1u);
}

TEST(BFMatcherFeaturePoints, TrainIndicesArePositionsInTheCandidateList) {
    std::vector<Descriptor> trainRows(9, withBits(32, 30));
    trainRows[7] = withBits(32, 2);
    trainRows[2] = withBits(32, 5);
    const auto train = sharedPoints(trainRows);
    const std::vector<FeaturePoint> queries = {pointOf(withBits(32, 0)), pointOf(withBits(32, 6))};

    Lists out;
    BFMatcher().knnMatch(queries, train, {7, 2}, out);
    ASSERT_EQ(out.size(), 2u);
    expectMatch(out[0][0], 0, 0, 2.0f, "query 0 best: training point 7");
    expectMatch(out[0][1], 0, 1, 5.0f, "query 0 second: training point 2");
    expectMatch(out[1][0], 1, 1, 1.0f, "query 1 best: training point 2");
    expectMatch(out[1][1], 1, 0, 4.0f, "query 1 second: training point 7");
}

TEST(BFMatcherFeaturePoints, ResizesTheOutputAndKeepsListsAlreadyThere) {
    const auto train = sharedPoints({withBits(64, 10, 400), withBits(64, 3, 256)});
    const std::vector<FeaturePoint> queries = {pointOf(withBits(64, 0)), pointOf(withBits(64, 0)),
                                               pointOf(withBits(64, 0))};
    Lists out(1, {Match{9, 9, 1.0f}, Match{9, 9, 2.0f}});
    BFMatcher().knnMatch(queries, train, {0, 1}, out);
    ASSERT_EQ(out.size(), 3u);
    // A list already present keeps its entries, which the new distances do not beat.
    expectMatch(out[0][0], 9, 9, 1.0f, "kept best");
    expectMatch(out[0][1], 9, 9, 2.0f, "kept second");
    // The 512-bit count: bits past the first 32 bytes.
    expectMatch(out[2][0], 2, 1, 3.0f, "best");
    expectMatch(out[2][1], 2, 0, 10.0f, "second");

    // Without queries the output is left alone; with no candidates every list holds defaults.
    BFMatcher().knnMatch({}, train, {0, 1}, out);
    EXPECT_EQ(out.size(), 3u);
    Lists none;
    BFMatcher().knnMatch(queries, train, {}, none);
    ASSERT_EQ(none.size(), 3u);
    expectDefault(none[1][0], "no candidates");
    expectDefault(none[1][1], "no candidates");
}

TEST(BFMatcherFeaturePoints, SkipsWhatLiesOutsideItsListsOrHasAnotherLength) {
    auto train = sharedPoints({withBits(32, 4), withBits(32, 1), withBits(64, 0), withBits(32, 2)});
    train.push_back(nullptr);
    FeaturePoint shortened = pointOf(withBits(32, 0));
    shortened.descriptor.resize(8);  // claims 32 bytes, holds 8
    train.push_back(std::make_shared<FeaturePoint>(shortened));
    const std::vector<FeaturePoint> queries = {pointOf(withBits(32, 0)), pointOf(withBits(64, 0)), shortened};

    // Candidates: past the end, negative, the 64-byte point, null, the short one, then 3 and 0.
    Lists out;
    BFMatcher().knnMatch(queries, train, {17, -1, 2, 4, 5, 3, 0}, out);
    ASSERT_EQ(out.size(), 3u);
    expectMatch(out[0][0], 0, 5, 2.0f, "best");
    expectMatch(out[0][1], 0, 6, 4.0f, "second");
    // Each query meets only the training points of its own length.
    expectMatch(out[1][0], 1, 2, 0.0f, "the 64-byte query meets the 64-byte point");
    expectDefault(out[1][1], "no second 64-byte point");
    // A query shorter than it claims is not compared.
    expectDefault(out[2][0], "query 2");
    expectDefault(out[2][1], "query 2");

    // A query of a length without a kernel: lists, but no comparisons.
    Lists unmatched;
    BFMatcher().knnMatch({pointOf(withBits(16, 0))}, sharedPoints({withBits(16, 1)}), {0}, unmatched);
    ASSERT_EQ(unmatched.size(), 1u);
    expectDefault(unmatched[0][0], "16 bytes");
}

TEST(BFMatcherFeaturePoints, AFirstQueryOfAnotherLengthLeavesTheLaterOnesTheirOwn) {
    const auto train = sharedPoints({withBits(32, 9), withBits(32, 3), withBits(32, 12)});
    const std::vector<FeaturePoint> queries = {pointOf(withBits(5, 0)), pointOf(withBits(32, 0))};
    const std::vector<std::vector<int>> perQuery = {{0, 1, 2}, {0, 1, 2}};

    Lists all;
    BFMatcher().knnMatch(queries, train, {0, 1, 2}, all);
    Lists subsets;
    BFMatcher().knnMatch(queries, train, {0, 1, 2}, perQuery, subsets);
    for (const Lists* out : {&all, &subsets}) {
        ASSERT_EQ(out->size(), 2u);
        expectDefault((*out)[0][0], "5 bytes");
        expectMatch((*out)[1][0], 1, 1, 3.0f, "best of the 32-byte query");
        expectMatch((*out)[1][1], 1, 0, 9.0f, "second of the 32-byte query");
    }
}

TEST(BFMatcherFeaturePoints, EachQueryMeetsOnlyItsOwnCandidatePositions) {
    const auto train = sharedPoints({withBits(32, 7), withBits(32, 1), withBits(32, 3), withBits(32, 5)});
    const std::vector<FeaturePoint> queries = {pointOf(withBits(32, 0)), pointOf(withBits(32, 0)),
                                               pointOf(withBits(32, 0))};
    // Candidate positions 0..2 name training points 3, 0 and 2.
    const std::vector<int> candidates = {3, 0, 2};
    const std::vector<std::vector<int>> perQuery = {{1, 0}, {}, {2, 9, -1, 0, 1}, {0, 1}};

    Lists out;
    BFMatcher().knnMatch(queries, train, candidates, perQuery, out);
    // One list per entry of perQuery; the one past the last query stays at its defaults.
    ASSERT_EQ(out.size(), 4u);
    expectMatch(out[0][0], 0, 0, 5.0f, "query 0 best");
    expectMatch(out[0][1], 0, 1, 7.0f, "query 0 second");
    expectDefault(out[1][0], "empty subset");
    expectDefault(out[1][1], "empty subset");
    expectMatch(out[2][0], 2, 2, 3.0f, "query 2 best");
    expectMatch(out[2][1], 2, 0, 5.0f, "query 2 second");
    expectDefault(out[3][0], "past the queries");

    Lists untouched(2);
    BFMatcher().knnMatch({}, train, candidates, perQuery, untouched);
    EXPECT_EQ(untouched.size(), 2u);
    EXPECT_TRUE(untouched[0].empty());
}

}  // namespace
}  // namespace keldra
