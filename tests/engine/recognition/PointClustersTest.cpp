#include "engine/recognition/PointClusters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace keldra {
namespace {

using Vec2 = TooN::Vector<2, float>;
using Clusters = std::vector<std::vector<int>>;

std::vector<Vec2> onLine(const std::vector<float>& xs) {
    std::vector<Vec2> points;
    for (const float x : xs) {
        points.push_back(TooN::makeVector(x, 0.0f));
    }
    return points;
}

std::string describe(const Clusters& clusters) {
    std::string text = "[";
    for (const std::vector<int>& cluster : clusters) {
        text += "[";
        for (const int index : cluster) {
            text += std::to_string(index) + " ";
        }
        text += "]";
    }
    return text + "]";
}

TEST(PointClusters, SpatialFormMergesByDistanceInMergeOrder) {
    const float far = 1000.0f;
    const struct {
        const char* name;
        std::vector<float> xs;
        Clusters expected;
    } cases[] = {
        {"no points", {}, {}},
        {"one point", {5.0f}, {{0}}},
        // Each nearest pair merges into the later index, which keeps its key.
        {"line 0 1 3 7", {0.0f, 1.0f, 3.0f, 7.0f}, {{3, 2, 1, 0}}},
        // Below five members every merge is free, however far apart.
        {"four far apart", {0.0f, 3000.0f, 9000.0f, 20000.0f}, {{3, 2, 1, 0}}},
        // Two interleaved groups of five: the spread between them is far outside either's own.
        {"two groups of five",
         {0.0f, far, 1.0f, far + 1.0f, 3.0f, far + 3.0f, 6.0f, far + 6.0f, 10.0f, far + 10.0f},
         {{8, 6, 4, 2, 0}, {9, 7, 5, 3, 1}}},
    };
    for (const auto& c : cases) {
        const Clusters clusters = computePointClusters(onLine(c.xs), {}, SquaredPixelDistance());
        EXPECT_EQ(clusters, c.expected) << c.name << ": " << describe(clusters);
    }
}

TEST(PointClusters, ClosedPairsMergeOnlyThroughOthers) {
    // Points 0 and 1 are a closed pair: alone they stay apart; with a point between them all
    // three end in one cluster.
    const auto closing = [](const Vec2& a, const Vec2& b) {
        const bool firstPair = (a[0] == 0.0f && b[0] == 2.0f) || (a[0] == 2.0f && b[0] == 0.0f);
        return firstPair ? std::numeric_limits<int>::max() : SquaredPixelDistance()(a, b);
    };
    EXPECT_EQ(computePointClusters(onLine({0.0f, 2.0f}), {}, closing), (Clusters{{0}, {1}}));
    const Clusters three = computePointClusters(onLine({0.0f, 2.0f, 1.0f}), {}, closing);
    ASSERT_EQ(three.size(), 1u) << describe(three);
    std::vector<int> members = three[0];
    std::sort(members.begin(), members.end());
    EXPECT_EQ(members, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(three[0].front(), 2);
}

// A match list in ratio form: P the frame positions, Q the target positions of the same matches.
struct RatioScene {
    std::vector<InterestPoint> frame;
    std::vector<InterestPoint> target;

    void add(float tx, float ty, float scale, float ox, float oy) {
        InterestPoint t;
        t.coordsPixel = TooN::makeVector(tx, ty);
        InterestPoint f;
        f.coordsPixel = TooN::makeVector(ox + scale * tx, oy + scale * ty);
        target.push_back(t);
        frame.push_back(f);
    }
    // Six target points of a 40-pixel patch at (px, py), seen at `scale` from (ox, oy).
    void addPatch(float px, float py, float scale, float ox, float oy) {
        const float corners[6][2] = {{0, 0}, {40, 3}, {7, 40}, {35, 33}, {20, 12}, {11, 27}};
        for (const auto& corner : corners) {
            add(px + corner[0], py + corner[1], scale, ox, oy);
        }
    }
};

TEST(PointClusters, RatioFormKeepsCopiesOfOtherScalesApart) {
    // Two patches of one copy of the target (same scale, same offset) merge into one cluster.
    RatioScene oneCopy;
    oneCopy.addPatch(0.0f, 0.0f, 1.0f, 50.0f, 50.0f);
    oneCopy.addPatch(200.0f, 150.0f, 1.0f, 50.0f, 50.0f);
    const Clusters merged = computePointClusters(oneCopy.frame, oneCopy.target, SquaredPixelDistance());
    EXPECT_EQ(merged.size(), 1u) << describe(merged);

    // The same patch seen by two copies, at scales 1 and 2, stays in two clusters.
    RatioScene twoCopies;
    twoCopies.addPatch(0.0f, 0.0f, 1.0f, 20.0f, 20.0f);
    twoCopies.addPatch(0.0f, 0.0f, 2.0f, 300.0f, 200.0f);
    const Clusters apart = computePointClusters(twoCopies.frame, twoCopies.target, SquaredPixelDistance());
    ASSERT_EQ(apart.size(), 2u) << describe(apart);
    std::vector<int> first = apart[0];
    std::sort(first.begin(), first.end());
    EXPECT_EQ(first, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(PointClusters, SecondListOfAnotherLengthGivesNoClusters) {
    RatioScene scene;
    scene.addPatch(0.0f, 0.0f, 1.0f, 0.0f, 0.0f);
    scene.target.pop_back();
    EXPECT_TRUE(computePointClusters(scene.frame, scene.target, SquaredPixelDistance()).empty());
}

TEST(SquaredPixelDistance, TruncatesAndClosesWhatDoesNotFit) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const int closed = std::numeric_limits<int>::max();
    const struct {
        Vec2 a;
        Vec2 b;
        int expected;
    } cases[] = {
        {TooN::makeVector(0.0f, 0.0f), TooN::makeVector(1.5f, 1.5f), 4},  // 4.5 truncated
        {TooN::makeVector(3.0f, 4.0f), TooN::makeVector(0.0f, 0.0f), 25},
        {TooN::makeVector(46340.0f, 0.0f), TooN::makeVector(0.0f, 0.0f), 2147395600},
        {TooN::makeVector(46341.0f, 0.0f), TooN::makeVector(0.0f, 0.0f), closed},  // 2^31 + 4633
        {TooN::makeVector(nan, 0.0f), TooN::makeVector(0.0f, 0.0f), closed},
        {TooN::makeVector(inf, 0.0f), TooN::makeVector(0.0f, 0.0f), closed},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SquaredPixelDistance()(c.a, c.b), c.expected) << c.a << " - " << c.b;
    }
}

}  // namespace
}  // namespace keldra
