/*
 * Tests GradientMatchImage's edge search. For each projected point it examines rings of pixel
 * offsets about the truncated projection, ring by ring. It takes the edge pixel of least cost,
 * squared distance plus lambda^2 (1 - |normal · gradient|)^2, when that cost is below maxCost. The
 * ring table, hand-picked cases and an exhaustive reference search over seeded and photographed
 * edge maps pin down the ring limits (range, ring 30, level border), tie-breaking, level scaling
 * and what a match writes.
 */
#include "engine/object_tracking/GradientMatchImage.h"

#include "engine/map/KeyFrame.h"
#include "engine/object_tracking/EdgeExtractor.h"
#include "engine/tracking_point/EdgeTrackingPoint.h"
#include "tests/engine/image_tracking/support/Photograph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace keldra {
namespace {

using Pattern = std::vector<std::vector<std::pair<int, int>>>;

const float kMatchNaN = std::numeric_limits<float>::quiet_NaN();

// The largest r with r^2 <= value.
int integerRoot(int value) {
    int r = 0;
    while ((r + 1) * (r + 1) <= value) {
        ++r;
    }
    return r;
}

TEST(GradientMatchPattern, RingsHoldTheOffsetsOfTheirRoundedDownLengthInRowOrder) {
    // Ring r holds every offset whose length rounds down to r, for rings 0 to 30, each sorted by
    // dy and then dx.
    const Pattern& pattern = GradientMatchImage::_matchingPattern;
    const std::vector<std::size_t> sizes{1,   8,   16,  20,  24,  40,  36,  48,  56,  56,  68,  64,  80,  92,  88,  96,
                                         96,  116, 120, 120, 124, 144, 136, 140, 152, 168, 176, 164, 168, 192, 188};
    ASSERT_EQ(pattern.size(), sizes.size());
    for (std::size_t r = 0; r < pattern.size(); ++r) {
        SCOPED_TRACE("ring " + std::to_string(r));
        const int ring = static_cast<int>(r);
        EXPECT_EQ(pattern[r].size(), sizes[r]);
        for (std::size_t k = 0; k < pattern[r].size(); ++k) {
            const auto [dx, dy] = pattern[r][k];
            EXPECT_EQ(integerRoot(dx * dx + dy * dy), ring) << dx << ", " << dy;
            if (k > 0) {
                const auto [px, py] = pattern[r][k - 1];
                EXPECT_TRUE(py < dy || (py == dy && px < dx)) << "row order at " << dx << ", " << dy;
            }
        }
    }
    // Ring 1 starts at (-1, -1) because sqrt(2) rounds down to 1, and ring 2 at (-2, -2) because
    // sqrt(8) ≈ 2.83 does.
    EXPECT_EQ(pattern[0].front(), std::make_pair(0, 0));
    EXPECT_EQ(pattern[1].front(), std::make_pair(-1, -1));
    EXPECT_EQ(pattern[2].front(), std::make_pair(-2, -2)) << "the 5 x 5 border includes its corners";
}

struct Edge {
    int level;
    int x;
    int y;
    float gradientX;
    float gradientY;
    float strength;
};

struct MatchCase {
    const char* name;
    std::vector<std::pair<int, int>> levelSizes;
    std::vector<Edge> edges;
    TooN::Vector<2, float> projected;
    TooN::Vector<2, float> normal;
    float searchRange;
    float maxCost;
    int level;
    bool found;
    TooN::Vector<2, float> pixFound;  // expected when found
};

// A sentinel preset in every point's pixFound; a miss must leave it in place.
const TooN::Vector<2, float> kKeptPixFound = TooN::makeVector(-7.0f, -9.0f);

std::vector<MatchCase> matchCases() {
    const std::vector<std::pair<int, int>> small{{40, 30}};
    // On level 1 of 10 x 15 under 40 x 30, the projection (20, 15) becomes (5, 7.5), truncated to
    // (5, 7), and the hit maps back to (5 * 4, 7 * 2) = (20, 14).
    const std::vector<std::pair<int, int>> twoLevels{{40, 30}, {10, 15}};
    const std::vector<std::pair<int, int>> large{{80, 80}};
    const auto v = [](float x, float y) { return TooN::makeVector(x, y); };
    const TooN::Vector<2, float> up = v(0.0f, 1.0f);
    // With lambda 480, a perpendicular gradient adds 480^2 = 230400, so at 2 px it costs 4 +
    // 230400 = 230404, above maxCost 1800. The four ring-1 diagonals tie at cost 2, and (19, 14)
    // wins because its row comes first. The cheaper-of-two case shows that the search passes a
    // costly ring-1 hit (1 + 230400) to reach the ring-3 one at cost 9.
    return {
        {"parallel edge under the point", small, {{0, 20, 15, 0.0f, 1.0f, 7.5f}}, v(20.3f, 15.4f), up, 30, 1800, 0,
         true, v(20, 15)},
        {"perpendicular gradient at 2 px costs 230404", small, {{0, 22, 15, 1.0f, 0.0f, 7.5f}}, v(20, 15), up, 30, 1800,
         0, false, kKeptPixFound},
        {"a ring-1 tie goes to the first in row order", small,
         {{0, 21, 16, 0, 1, 1}, {0, 19, 16, 0, 1, 1}, {0, 21, 14, 0, 1, 1}, {0, 19, 14, 0, 1, 1}}, v(20, 15), up, 30,
         1800, 0, true, v(19, 14)},
        {"ix 0 searches ring 0 alone (miss)", small, {{0, 1, 15, 0, 1, 1}}, v(0.4f, 15), up, 30, 1800, 0, false,
         kKeptPixFound},
        {"ix 0 searches ring 0 alone (hit)", small, {{0, 0, 15, 0, 1, 1}}, v(0.4f, 15), up, 30, 1800, 0, true, v(0, 15)},
        {"x -0.5 truncates to column 0", small, {{0, 0, 15, 0, 1, 1}}, v(-0.5f, 15), up, 30, 1800, 0, true, v(0, 15)},
        {"a level of 10 x 15 under 40 x 30", twoLevels, {{1, 5, 7, 0, 1, 1}}, v(20, 15), up, 30, 1800, 1, true,
         v(20, 14)},
        {"range 0 examines ring 0 alone", small, {{0, 21, 15, 0, 1, 1}}, v(20, 15), up, 0, 1800, 0, false,
         kKeptPixFound},
        {"range 1 reaches ring 1", small, {{0, 21, 15, 0, 1, 1}}, v(20, 15), up, 1, 1800, 0, true, v(21, 15)},
        {"a cost equal to maxCost is refused", small, {{0, 22, 15, 0, 1, 1}}, v(20, 15), up, 30, 4, 0, false,
         kKeptPixFound},
        {"a cost just below maxCost is taken", small, {{0, 22, 15, 0, 1, 1}}, v(20, 15), up, 30, 4.001f, 0, true,
         v(22, 15)},
        {"the cheaper of two rings wins", small, {{0, 21, 15, 1, 0, 1}, {0, 23, 15, 0, 1, 1}}, v(20, 15), up, 30, 1800,
         0, true, v(23, 15)},
        {"a ring leaving the level ends the search", small, {{0, 20, 24, 0, 1, 1}}, v(20, 27), up, 30, 1800, 0, false,
         kKeptPixFound},
        {"range 45 finds 30 px", large, {{0, 70, 40, 0, 1, 1}}, v(40, 40), up, 45, 1800, 0, true, v(70, 40)},
        {"range 45 stops at ring 30", large, {{0, 71, 40, 0, 1, 1}}, v(40, 40), up, 45, 1800, 0, false, kKeptPixFound},
        {"negative range", small, {{0, 20, 15, 0, 1, 1}}, v(20, 15), up, -1, 1800, 0, false, kKeptPixFound},
        {"NaN range", small, {{0, 20, 15, 0, 1, 1}}, v(20, 15), up, kMatchNaN, 1800, 0, false, kKeptPixFound},
        {"a level the image lacks", small, {{0, 20, 15, 0, 1, 1}}, v(20, 15), up, 30, 1800, 3, false, kKeptPixFound},
        {"a NaN projection", small, {{0, 20, 15, 0, 1, 1}}, v(kMatchNaN, 15), up, 30, 1800, 0, false, kKeptPixFound},
        {"a projection beyond the int range", small, {{0, 20, 15, 0, 1, 1}}, v(20, 3e9f), up, 30, 1800, 0, false,
         kKeptPixFound},
    };
}

GradientMatchImage imageWith(const std::vector<std::pair<int, int>>& sizes, const std::vector<Edge>& edges) {
    // Only the listed pixels are written; the reference search treats strength 0 as no edge.
    GradientMatchImage image(sizes);
    for (const Edge& edge : edges) {
        GradientMatchImage::LevelData& level = image.levels[static_cast<std::size_t>(edge.level)];
        *level.strength.ptr(edge.x, edge.y) = edge.strength;
        *level.gradientX.ptr(edge.x, edge.y) = edge.gradientX;
        *level.gradientY.ptr(edge.x, edge.y) = edge.gradientY;
    }
    return image;
}

std::shared_ptr<EdgeTrackingPoint> projectedPoint(const TooN::Vector<2, float>& projected,
                                                  const TooN::Vector<2, float>& normal) {
    auto point = std::make_shared<EdgeTrackingPoint>();
    point->pixProjected = projected;
    point->projectedNormal = normal;
    // found and isInlier start true, so each case sees whether the search resets them.
    point->pixFound = kKeptPixFound;
    point->found = true;
    point->isInlier.store(true);
    return point;
}

TEST(GradientMatchImageMatching, MatchesTheCheapestEdgePixelWithinTheRings) {
    for (const MatchCase& c : matchCases()) {
        SCOPED_TRACE(c.name);
        const GradientMatchImage image = imageWith(c.levelSizes, c.edges);
        const auto point = projectedPoint(c.projected, c.normal);
        // Every case uses lambda 480.
        image.matchEdgePoints({point}, c.searchRange, c.maxCost, 480.0f, c.level);
        EXPECT_EQ(point->found, c.found);
        // Matching clears isInlier whether or not a point is found.
        EXPECT_FALSE(point->isInlier.load());
        EXPECT_EQ(point->pixFound[0], c.pixFound[0]);
        EXPECT_EQ(point->pixFound[1], c.pixFound[1]);
    }
}

TEST(GradientMatchImageMatching, AMatchStoresTheGradientAndStrengthAndChangesNothingElse) {
    const GradientMatchImage image = imageWith({{40, 30}}, {{0, 20, 15, 0.6f, 0.8f, 12.25f}});
    const auto point = projectedPoint(TooN::makeVector(20.3f, 15.4f), TooN::makeVector(0.6f, 0.8f));
    point->worldPos = TooN::makeVector(1.0f, 2.0f, 3.0f);
    const auto missed = projectedPoint(TooN::makeVector(5.0f, 5.0f), TooN::makeVector(0.6f, 0.8f));
    missed->matchedMagnitude = 3.0f;
    image.matchEdgePoints({point, missed}, 30.0f, 1800.0f, 480.0f, 0);
    ASSERT_TRUE(point->found);
    // A match copies the pixel's gradient into matchedDirection and its strength into
    // matchedMagnitude.
    EXPECT_EQ(point->matchedDirection[0], 0.6f);
    EXPECT_EQ(point->matchedDirection[1], 0.8f);
    EXPECT_EQ(point->matchedMagnitude, 12.25f);
    EXPECT_EQ(point->pixProjected[0], 20.3f);
    EXPECT_EQ(point->worldPos[2], 3.0f);
    EXPECT_FALSE(missed->found);
    // A miss leaves matchedMagnitude as it was.
    EXPECT_EQ(missed->matchedMagnitude, 3.0f);
    // An empty list is no error.
    image.matchEdgePoints({}, 30.0f, 1800.0f, 480.0f, 0);
}

// The ring of each offset of the 61 x 61 square about a pixel.
const std::vector<int>& ringsOfTheSquare() {
    // Built once on first use: the ring of each offset within ±30, indexed (dy + 30) * 61 + dx +
    // 30.
    static const std::vector<int> rings = [] {
        std::vector<int> table(61 * 61);
        for (int dy = -30; dy <= 30; ++dy) {
            for (int dx = -30; dx <= 30; ++dx) {
                table[static_cast<std::size_t>((dy + 30) * 61 + dx + 30)] = integerRoot(dx * dx + dy * dy);
            }
        }
        return table;
    }();
    return rings;
}

// Matches points at integer positions of level 0 and checks each against an exhaustive search of
// the rings the search may visit (up to the range, ring 30 and the first ring leaving the level),
// ties going to ring order. Returns the number matched.
int expectExhaustiveSearchAgrees(const GradientMatchImage& image, std::vector<std::shared_ptr<EdgeTrackingPoint>>& points,
                                 float range, float lambda) {
    image.matchEdgePoints(points, range, 1800.0f, lambda, 0);
    const GradientMatchImage::LevelData& level = image.levels[0];
    const std::vector<int>& ringOf = ringsOfTheSquare();
    int matched = 0;
    for (const auto& point : points) {
        const int ix = static_cast<int>(point->pixProjected[0]);
        const int iy = static_cast<int>(point->pixProjected[1]);
        // The deepest whole ring the search may finish, bounded by the truncated range, ring 30
        // and the nearest border of the level. A ring reaching past the border ends the search.
        const int lastRing =
            std::min({30, static_cast<int>(range), ix, iy, level.width() - 1 - ix, level.height() - 1 - iy});
        // Starting at maxCost 1800 means only strictly cheaper candidates count.
        float best = 1800.0f;
        bool found = false;
        int bestX = 0;
        int bestY = 0;
        std::tuple<int, int, int> bestOrder{0, 0, 0};  // (ring, dy, dx): the tie-break
        for (int dy = -lastRing; dy <= lastRing; ++dy) {
            for (int dx = -lastRing; dx <= lastRing; ++dx) {
                const int ring = ringOf[static_cast<std::size_t>((dy + 30) * 61 + dx + 30)];
                const int qx = ix + dx;
                const int qy = iy + dy;
                if (ring > lastRing || *level.strength.ptr(qx, qy) == 0.0f) {
                    continue;
                }
                const float o = std::fabs(point->projectedNormal[0] * *level.gradientX.ptr(qx, qy) +
                                          point->projectedNormal[1] * *level.gradientY.ptr(qx, qy));
                const float cost = static_cast<float>(dx * dx + dy * dy) + lambda * lambda * (1 - o) * (1 - o);
                const std::tuple<int, int, int> order{ring, dy, dx};
                // Equal costs go to the smaller (ring, dy, dx), that is, the first one a
                // ring-ordered search meets.
                if (cost < best || (found && cost == best && order < bestOrder)) {
                    best = cost;
                    found = true;
                    bestX = qx;
                    bestY = qy;
                    bestOrder = order;
                }
            }
        }
        EXPECT_EQ(point->found, found) << ix << ", " << iy;
        if (found && point->found) {
            ++matched;
            EXPECT_EQ(point->pixFound[0], static_cast<float>(bestX)) << ix << ", " << iy;
            EXPECT_EQ(point->pixFound[1], static_cast<float>(bestY)) << ix << ", " << iy;
        }
    }
    return matched;
}

// Points on a grid of integer positions with seeded normals.
std::vector<std::shared_ptr<EdgeTrackingPoint>> gridPoints(int width, int height, int stepX, int stepY,
                                                           std::mt19937& random) {
    std::uniform_real_distribution<float> angle(0.0f, 6.2831853f);
    std::vector<std::shared_ptr<EdgeTrackingPoint>> points;
    for (int y = 0; y < height; y += stepY) {
        for (int x = 0; x < width; x += stepX) {
            const float a = angle(random);
            points.push_back(projectedPoint(TooN::makeVector(static_cast<float>(x), static_cast<float>(y)),
                                            TooN::makeVector(std::cos(a), std::sin(a))));
        }
    }
    return points;
}

TEST(GradientMatchImageMatching, AgreesWithAnExhaustiveSearchOnSeededEdgeMaps) {
    constexpr int kWidth = 72;
    constexpr int kHeight = 64;
    for (const std::uint32_t seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> angle(0.0f, 6.2831853f);
        std::uniform_int_distribution<int> percent(0, 99);
        const int density = seed == 1u ? 1 : 4;  // sparse maps make deep searches
        GradientMatchImage image({{kWidth, kHeight}});
        GradientMatchImage::LevelData& level = image.levels[0];
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                if (percent(random) < density) {
                    const float a = angle(random);
                    *level.strength.ptr(x, y) = 1.0f + static_cast<float>(percent(random));
                    *level.gradientX.ptr(x, y) = std::cos(a);
                    *level.gradientY.ptr(x, y) = std::sin(a);
                }
            }
        }
        const float lambda = seed == 4u ? 0.0f : 12.0f;  // lambda 0 makes ties of equal distance
        // A fractional range checks truncation, since 9.5 allows rings up to 9.
        const float range = seed == 3u ? 9.5f : 30.0f;
        // Every fifth column of every third row.
        std::vector<std::shared_ptr<EdgeTrackingPoint>> points = gridPoints(kWidth, kHeight, 5, 3, random);
        const int matched = expectExhaustiveSearchAgrees(image, points, range, lambda);
        // Without enough matches, the agreement would say little about the search.
        EXPECT_GT(matched, static_cast<int>(points.size()) / 4) << "the maps must exercise the search";
    }
}

// The same on the edges the extractor finds in a photograph, at the tracker's orientation weight.
TEST(GradientMatchImageMatching, AgreesWithAnExhaustiveSearchOnAPhotographsEdges) {
    const Image<unsigned char> photograph = test::photographCrop("box.png", 0, 0, 160, 120);
    // Skips rather than fails when the image file is absent.
    if (photograph.data == nullptr) {
        GTEST_SKIP() << "box.png is missing";
    }
    KeyFrame keyFrame;
    keyFrame.getLevel(0).image = photograph;
    // The pyramid and gradients are built before the extractor reads the keyframe.
    keyFrame.preparePyramid(SubSampling::Half);
    keyFrame.computeGradientImage();
    const GradientMatchImage image = EdgeExtractor(100.0f).prepareFromKeyFrame(keyFrame);
    ASSERT_FALSE(image.levels.empty());
    std::mt19937 random(21);
    // 480 matches the lambda of the hand-picked cases, while 20 lets orientation weigh less
    // against distance.
    for (const float lambda : {480.0f, 20.0f}) {
        SCOPED_TRACE("lambda " + std::to_string(lambda));
        std::vector<std::shared_ptr<EdgeTrackingPoint>> points = gridPoints(160, 120, 7, 5, random);
        const int matched = expectExhaustiveSearchAgrees(image, points, 30.0f, lambda);
        EXPECT_GT(matched, static_cast<int>(points.size()) / 4);
    }
}

}  // namespace
}  // namespace keldra
