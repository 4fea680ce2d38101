#include "engine/foundation/MatchFilters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <vector>

namespace keldra {
namespace {

constexpr double kPi = 3.14159265358979323846;

InterestPoint pointAt(float x, float y, double angle = 0.0) {
    InterestPoint point;
    point.coordsPixel = TooN::makeVector(x, y);
    point.angle = angle;
    return point;
}

// Keypoint lists for the orientation filter: match i pairs first[i] with second[i].
struct OrientationScene {
    std::vector<InterestPoint> first;
    std::vector<InterestPoint> second;
    std::vector<Match> matches;

    int add(double firstAngle, double secondAngle) {
        const int index = static_cast<int>(matches.size());
        first.push_back(pointAt(0, 0, firstAngle));
        second.push_back(pointAt(0, 0, secondAngle));
        matches.push_back(Match{index, index, static_cast<float>(index)});
        return index;
    }
    // `count` matches whose orientation difference is exactly `bin` degrees.
    void addAtBin(int bin, int count, bool inDegrees = true) {
        for (int i = 0; i < count; ++i) {
            add(inDegrees ? bin : bin * kPi / 180.0, 0.0);
        }
    }
    std::vector<Match> kept(bool inDegrees, int divisor) const {
        std::vector<Match> inliers;
        ir_removeOutliers(first, second, matches, inliers, inDegrees, divisor);
        return inliers;
    }
};

bool contains(const std::vector<Match>& list, int queryIdx) {
    return std::any_of(list.begin(), list.end(), [&](const Match& m) { return m.queryIdx == queryIdx; });
}

TEST(MatchRecord, DefaultsToNoMatch) {
    const Match match;
    EXPECT_EQ(match.queryIdx, -1);
    EXPECT_EQ(match.trainIdx, -1);
    EXPECT_EQ(match.distance, std::numeric_limits<float>::max());
    EXPECT_EQ(match.ratio, std::numeric_limits<float>::max());
    const Match written{3, 4, 17.0f};
    EXPECT_EQ(written.ratio, std::numeric_limits<float>::max());
}

// The bin of one probe match is found by placing two anchors at a known bin with a one-degree
// window (divisor 360): the probe is kept exactly when it falls into the anchors' bin.
TEST(RemoveOutliers, OrientationBins) {
    struct Case {
        double firstAngle;
        double secondAngle;
        bool inDegrees;
        int bin;
    };
    const Case cases[] = {
        {10.0, 350.0, true, 20},                            // -340 + 360
        {359.6, 0.0, true, 0},                              // 360.1 rounds to 360, which wraps
        {kPi / 2, 0.0, false, 90},                          // radians
        {0.0, 10.0, true, 350},                             // a negative difference wraps
        {-10.0, 0.0, true, 350},                            // a negative angle wraps
        {0.4, 0.0, true, 0},                                // rounded to the nearest degree
        {0.5, 0.0, true, 1},       {370.0, 0.0, true, 10},  // beyond a full turn
        {725.0, -400.0, true, 45},                          // 5 - 320 + 360
        {-1e12, 0.0, true, 80},                             // -1e12 = -2777777777 turns - 280 degrees
    };
    for (const Case& c : cases) {
        for (const int anchorBin : {c.bin - 1, c.bin, c.bin + 1}) {
            OrientationScene scene;
            const int probe = scene.add(c.firstAngle, c.secondAngle);
            scene.addAtBin((anchorBin + 360) % 360, 2, c.inDegrees);
            const bool kept = contains(scene.kept(c.inDegrees, 360), probe);
            EXPECT_EQ(kept, anchorBin == c.bin)
                << "angles " << c.firstAngle << ", " << c.secondAngle << " against anchors at " << anchorBin;
        }
    }
}

TEST(RemoveOutliers, EqualWindowsGoToTheLaterStart) {
    OrientationScene scene;
    scene.addAtBin(100, 3);
    scene.addAtBin(200, 3);
    std::vector<Match> kept = scene.kept(true, 7);
    ASSERT_EQ(kept.size(), 3u);
    for (const Match& m : kept) {
        EXPECT_GE(m.queryIdx, 3);
    }
    // One more at 100 and that window wins.
    scene.addAtBin(100, 1);
    kept = scene.kept(true, 7);
    ASSERT_EQ(kept.size(), 4u);
    EXPECT_EQ(kept[0].queryIdx, 0);
    EXPECT_EQ(kept[3].queryIdx, 6);
}

TEST(RemoveOutliers, AWindowAt330KeepsItsWrappedBins) {
    // Groups at 330 and 20 fit together only into the window starting at 330 (51 bins).
    OrientationScene scene;
    scene.addAtBin(330, 3);
    scene.addAtBin(20, 3);
    const std::map<int, bool> probes{{329, false}, {330, true}, {359, true}, {0, true}, {20, true}, {21, false}};
    std::map<int, int> probeIndex;
    for (const auto& probe : probes) {
        probeIndex[probe.first] = scene.add(probe.first, 0.0);
    }
    const std::vector<Match> kept = scene.kept(true, 7);
    for (const auto& probe : probes) {
        EXPECT_EQ(contains(kept, probeIndex[probe.first]), probe.second) << "bin " << probe.first;
    }
    EXPECT_EQ(kept.size(), 10u);
}

TEST(RemoveOutliers, AppendsInInputOrderAfterExistingInliers) {
    OrientationScene scene;
    scene.addAtBin(45, 2);
    scene.addAtBin(180, 1);
    scene.addAtBin(46, 2);
    std::vector<Match> inliers{Match{77, 78, 1.0f}};
    ir_removeOutliers(scene.first, scene.second, scene.matches, inliers, true, 7);
    ASSERT_EQ(inliers.size(), 5u);
    const int expected[] = {77, 0, 1, 3, 4};
    for (std::size_t i = 0; i < inliers.size(); ++i) {
        EXPECT_EQ(inliers[i].queryIdx, expected[i]);
    }
    // Whole records are copied.
    EXPECT_EQ(inliers[3].distance, 3.0f);
    EXPECT_EQ(inliers[3].trainIdx, 3);
}

TEST(RemoveOutliers, IgnoresMatchesOutsideTheListsAndNonFiniteAngles) {
    OrientationScene scene;
    scene.addAtBin(10, 2);
    // Three invalid matches whose bin, were they counted, would outweigh bin 10.
    scene.addAtBin(200, 3);
    scene.matches[2].queryIdx = -1;
    scene.matches[3].trainIdx = 99;
    scene.matches[4].queryIdx = 5;
    scene.first[4].angle = 200;
    const int nan = scene.add(std::numeric_limits<double>::quiet_NaN(), 0.0);
    const int inf = scene.add(0.0, std::numeric_limits<double>::infinity());
    const int huge = scene.add(1e308, 0.0);  // finite, but infinite in radians x 180
    std::vector<Match> kept = scene.kept(true, 7);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].queryIdx, 0);
    EXPECT_EQ(kept[1].queryIdx, 1);
    kept = scene.kept(false, 7);
    EXPECT_FALSE(contains(kept, nan));
    EXPECT_FALSE(contains(kept, inf));
    EXPECT_FALSE(contains(kept, huge));
}

TEST(RemoveOutliers, DivisorsWithoutAWindowKeepEveryValidMatch) {
    OrientationScene scene;
    scene.addAtBin(0, 1);
    scene.addAtBin(90, 2);
    scene.addAtBin(359, 1);
    scene.add(5, 0);
    scene.matches.back().trainIdx = -4;
    for (const int divisor : {0, -3, 361, 1000, 1}) {
        EXPECT_EQ(scene.kept(true, divisor).size(), 4u) << "divisor " << divisor;
    }
    EXPECT_TRUE(OrientationScene().kept(true, 0).empty());
}

// ---------------------------------------------------------------------------------------------
// Spatial clustering

// Match i pairs first[i] with second[i] unless a test rewires it.
struct ClusterScene {
    std::vector<InterestPoint> first;
    std::vector<InterestPoint> second;
    std::vector<Match> matches;

    void add(float firstX, float firstY, float secondX, float secondY) {
        const int index = static_cast<int>(matches.size());
        first.push_back(pointAt(firstX, firstY));
        second.push_back(pointAt(secondX, secondY));
        matches.push_back(Match{index, index, static_cast<float>(index)});
    }
    std::vector<std::vector<Match>> cluster(unsigned long minClusterSize) const {
        std::vector<std::vector<Match>> clusters{{Match{}}};  // replaced
        ir_spatialClustering(first, second, matches, clusters, minClusterSize);
        return clusters;
    }
};

std::vector<std::vector<int>> indicesOf(const std::vector<std::vector<Match>>& clusters) {
    std::vector<std::vector<int>> out;
    for (const auto& cluster : clusters) {
        out.emplace_back();
        for (const Match& m : cluster) {
            out.back().push_back(m.queryIdx);
        }
    }
    return out;
}

// Clusters are listed by ascending highest index, and that index leads each list.
void expectLedByHighestIndex(const std::vector<std::vector<Match>>& clusters) {
    int previous = -1;
    for (const auto& cluster : clusters) {
        ASSERT_FALSE(cluster.empty());
        const int highest = std::max_element(cluster.begin(), cluster.end(), [](const Match& a, const Match& b) {
                                return a.queryIdx < b.queryIdx;
                            })->queryIdx;
        EXPECT_EQ(cluster.front().queryIdx, highest);
        EXPECT_GT(highest, previous);
        previous = highest;
    }
}

// Every valid match appears in exactly one cluster.
void expectPartitionOf(const std::vector<std::vector<Match>>& clusters, const std::vector<int>& valid) {
    std::vector<int> seen;
    for (const auto& cluster : clusters) {
        for (const Match& m : cluster) {
            seen.push_back(m.queryIdx);
        }
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, valid);
}

// Eight points of a 3 x 3 grid (the centre left out), `spacing` apart, around (cx, cy).
std::vector<TooN::Vector<2, float>> groupOfEight(float cx, float cy, float spacing) {
    std::vector<TooN::Vector<2, float>> points;
    for (int gy = -1; gy <= 1; ++gy) {
        for (int gx = -1; gx <= 1; ++gx) {
            if (gx != 0 || gy != 0) {
                // A slight shear keeps all pair distances distinct.
                points.push_back(TooN::makeVector(cx + spacing * gx + 0.37f * gy, cy + spacing * gy + 0.11f * gx));
            }
        }
    }
    return points;
}

// Two groups of eight, far apart in the second image, whose matches interleave (group A at even
// positions, group B at odd ones). The first image is the second moved by `firstOf`.
template <typename Transform>
ClusterScene twoGroups(Transform firstOf) {
    const auto a = groupOfEight(100, 100, 10);
    const auto b = groupOfEight(400, 150, 10);
    ClusterScene scene;
    for (std::size_t i = 0; i < 8; ++i) {
        for (const auto* group : {&a, &b}) {
            const TooN::Vector<2, float> p = (*group)[i];
            const bool inB = group == &b;
            const TooN::Vector<2, float> q = firstOf(p, inB);
            scene.add(q[0], q[1], p[0], p[1]);
        }
    }
    return scene;
}

const std::vector<int> kEven{0, 2, 4, 6, 8, 10, 12, 14};
const std::vector<int> kOdd{1, 3, 5, 7, 9, 11, 13, 15};

TEST(SpatialClustering, GroupsAtDifferentScalesStayApart) {
    // Group B appears twice as large in the first image as in the second.
    const ClusterScene scene = twoGroups([](TooN::Vector<2, float> p, bool inB) {
        return inB ? TooN::Vector<2, float>(TooN::makeVector(400.0f, 150.0f) +
                                            2.0f * (p - TooN::makeVector(400.0f, 150.0f)))
                   : p;
    });
    const auto clusters = scene.cluster(8);
    ASSERT_EQ(clusters.size(), 2u);
    expectLedByHighestIndex(clusters);
    auto groups = indicesOf(clusters);
    for (auto& g : groups) {
        std::sort(g.begin(), g.end());
    }
    EXPECT_EQ(groups[0], kEven);
    EXPECT_EQ(groups[1], kOdd);
}

TEST(SpatialClustering, RigidlyMovedGroupsMerge) {
    // The whole scene turned by 30 degrees and shifted: every distance ratio is 100 %.
    const float c = std::cos(0.5236f);
    const float s = std::sin(0.5236f);
    const ClusterScene scene = twoGroups([&](TooN::Vector<2, float> p, bool) {
        return TooN::Vector<2, float>(TooN::makeVector(c * p[0] - s * p[1] + 40.0f, s * p[0] + c * p[1] - 25.0f));
    });
    const auto clusters = scene.cluster(8);
    ASSERT_EQ(clusters.size(), 1u);
    expectLedByHighestIndex(clusters);
    EXPECT_EQ(clusters[0].size(), 16u);
    // The members of the cluster that absorbed the other come first.
    EXPECT_EQ(clusters[0].front().queryIdx, 15);
}

TEST(SpatialClustering, GroupsOfOneScaleButMovedApartStayApart) {
    // Each group is rigid, but group B lies 200 pixels further off in the first image: the
    // scales inside the groups agree, the distances across them do not.
    const ClusterScene scene = twoGroups([](TooN::Vector<2, float> p, bool inB) {
        return TooN::Vector<2, float>(inB ? p + TooN::makeVector(200.0f, 0.0f) : p);
    });
    EXPECT_EQ(scene.cluster(8).size(), 2u);
    EXPECT_EQ(scene.cluster(9).size(), 1u);  // groups below the minimum join unchecked
}

TEST(SpatialClustering, GroupsWithCoincidentFirstPointsNeverMergeWhenFull) {
    // Each group's first-image points coincide: every ratio is 0, so no scale can agree.
    const ClusterScene scene = twoGroups([](TooN::Vector<2, float>, bool inB) {
        return TooN::Vector<2, float>(inB ? TooN::makeVector(5.0f, 5.0f) : TooN::makeVector(90.0f, 90.0f));
    });
    EXPECT_EQ(scene.cluster(8).size(), 2u);
}

TEST(SpatialClustering, FewerMatchesThanTheMinimumMakeOneCluster) {
    ClusterScene scene;
    // Scattered, with no consistent scale at all.
    scene.add(0, 0, 500, 3);
    scene.add(90, 7, 10, 400);
    scene.add(3, 300, 250, 250);
    scene.add(600, 1, 4, 4);
    scene.add(42, 42, 300, 20);
    const auto clusters = scene.cluster(8);
    ASSERT_EQ(clusters.size(), 1u);
    EXPECT_EQ(clusters[0].size(), 5u);
    expectLedByHighestIndex(clusters);

    ClusterScene single;
    single.add(1, 2, 3, 4);
    EXPECT_EQ(indicesOf(single.cluster(8)), (std::vector<std::vector<int>>{{0}}));
    EXPECT_TRUE(ClusterScene().cluster(8).empty());
}

TEST(SpatialClustering, LeavesOutMatchesOutsideTheLists) {
    ClusterScene scene = twoGroups([](TooN::Vector<2, float> p, bool) { return p; });
    scene.matches.push_back(Match{-1, 0});
    scene.matches.push_back(Match{0, 16});
    scene.matches.push_back(Match{16, 0});
    scene.matches.push_back(Match{3, -2});
    const auto clusters = scene.cluster(8);
    std::vector<int> all(16);
    for (int i = 0; i < 16; ++i) {
        all[static_cast<std::size_t>(i)] = i;
    }
    expectPartitionOf(clusters, all);
    ASSERT_EQ(clusters.size(), 1u);
    EXPECT_EQ(clusters[0].front().queryIdx, 15);
}

TEST(SpatialClustering, ExtremeAndNonFiniteKeypointsAreClusteredWithoutOverflow) {
    ClusterScene scene;
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float coordinates[][4] = {
        {65504, 65504, -65504, -65504},
        {-65504, 65504, 65504, -65504},
        {0, 0, 65504, 65504},
        {inf, 0, 0, 0},
        {0, 0, nan, 1},
        {1e30f, -1e30f, 1e30f, 1e30f},
        {3, 3, 3, 3},
        {4, 4, 4, 4},
        {-inf, nan, -inf, inf},
        {5, 5, 5, 5},
        {6, 6, 6, 6},
        {7, 7, 7, 7},
    };
    for (const auto& c : coordinates) {
        scene.add(c[0], c[1], c[2], c[3]);
    }
    std::vector<int> all(std::size(coordinates));
    for (std::size_t i = 0; i < all.size(); ++i) {
        all[i] = static_cast<int>(i);
    }
    for (const unsigned long minClusterSize : {1ul, 3ul, 8ul}) {
        const auto clusters = scene.cluster(minClusterSize);
        expectPartitionOf(clusters, all);
        expectLedByHighestIndex(clusters);
    }
}

TEST(SpatialClustering, SmallMinimumSizesMergeClustersThatHaveNoRatiosYet) {
    // With a minimum of 2 or less, clusters of two meet before either has a ratio to compare;
    // they join as small clusters do.
    const ClusterScene scene = twoGroups([](TooN::Vector<2, float> p, bool) { return p; });
    for (const unsigned long minClusterSize : {0ul, 1ul, 2ul, 4ul}) {
        const auto clusters = scene.cluster(minClusterSize);
        ASSERT_EQ(clusters.size(), 1u) << minClusterSize;
        EXPECT_EQ(clusters[0].size(), 16u);
    }
}

// The clustering as its steps read, with the pair table, dead marks and a map of clusters:
// the engine's version keeps the same decisions in less memory.
std::vector<std::vector<int>> literalClustering(const ClusterScene& scene, unsigned long minClusterSize) {
    const std::size_t n = scene.matches.size();
    std::vector<TooN::Vector<2, float>> P(n), Q(n);
    for (std::size_t k = 0; k < n; ++k) {
        P[k] = scene.second[static_cast<std::size_t>(scene.matches[k].trainIdx)].coordsPixel;
        Q[k] = scene.first[static_cast<std::size_t>(scene.matches[k].queryIdx)].coordsPixel;
    }
    const std::int64_t dead = 2147483647;
    std::vector<std::vector<std::int64_t>> table(n);
    std::vector<MatchPairDistance> triples;
    for (std::size_t k = 1; k < n; ++k) {
        table[k].resize(k);
        for (std::size_t l = 0; l < k; ++l) {
            const float dx = P[k][0] - P[l][0];
            const float dy = P[k][1] - P[l][1];
            const int d = static_cast<int>(static_cast<int>(double(dy) * dy) + double(dx) * dx);
            table[k][l] = d;
            triples.push_back({d, static_cast<int>(k), static_cast<int>(l)});
        }
    }
    // Pairs of equal distance keep the order they were made in.
    std::stable_sort(triples.begin(), triples.end(), LessThanByDistance());
    auto distance = [](TooN::Vector<2, float> a, TooN::Vector<2, float> b, bool truncateY) {
        const float dx = a[0] - b[0];
        const float dy = a[1] - b[1];
        double y2 = double(dy) * dy;
        if (truncateY) {
            y2 = static_cast<int>(y2);
        }
        return static_cast<int>(std::sqrt(y2 + double(dx) * dx));
    };
    auto ratio = [&](std::size_t u, std::size_t v, bool truncateY) -> std::uint64_t {
        const int a = distance(Q[u], Q[v], truncateY);
        const int b = distance(P[u], P[v], truncateY);
        return a != 0 && b != 0 ? static_cast<std::uint64_t>((100 * a) / b) : 0;
    };
    auto median = [](std::vector<std::uint64_t> list) {
        std::sort(list.begin(), list.end());
        return static_cast<double>(list[list.size() / 2]);
    };
    struct Cluster {
        std::vector<std::size_t> members;
        std::vector<std::uint64_t> ratios;
    };
    std::map<std::size_t, Cluster> clusters;
    for (std::size_t k = 0; k < n; ++k) {
        clusters[k].members = {k};
    }
    for (const MatchPairDistance& t : triples) {
        const std::size_t k = static_cast<std::size_t>(t.later);
        const std::size_t l = static_cast<std::size_t>(t.earlier);
        if (table[k][l] == dead) {
            continue;
        }
        Cluster& I = clusters.at(k);
        Cluster& J = clusters.at(l);
        std::vector<std::uint64_t> cross;
        if (J.members.size() >= minClusterSize && I.members.size() >= minClusterSize) {
            const double mJ = median(J.ratios);
            const double mI = median(I.ratios);
            if (mJ > 1.15 * mI || mJ < 0.85 * mI) {
                continue;
            }
            for (std::size_t u = 0; u < std::min<std::size_t>(J.members.size(), 20); ++u) {
                for (std::size_t v = 0; v < std::min<std::size_t>(I.members.size(), 20); ++v) {
                    cross.push_back(ratio(J.members[u], I.members[v], true));
                }
            }
            const double m = median(cross);
            if (!(0.85 * mI < m && m < 1.15 * mI && 0.85 * mJ < m && m < 1.15 * mJ)) {
                continue;
            }
        }
        I.members.insert(I.members.end(), J.members.begin(), J.members.end());
        I.ratios.insert(I.ratios.end(), J.ratios.begin(), J.ratios.end());
        if (I.members.size() <= 4 || !I.ratios.empty()) {
            I.ratios.insert(I.ratios.end(), cross.begin(), cross.end());
        } else {
            for (std::size_t u = 1; u < I.members.size(); ++u) {
                for (std::size_t v = 0; v < u; ++v) {
                    I.ratios.push_back(ratio(I.members[u], I.members[v], false));
                }
            }
        }
        clusters.erase(l);
        std::fill(table[l].begin(), table[l].end(), dead);
        for (std::size_t row = l + 1; row < n; ++row) {
            table[row][l] = dead;
        }
    }
    std::vector<std::vector<int>> out;
    for (const auto& entry : clusters) {
        out.emplace_back();
        for (const std::size_t m : entry.second.members) {
            out.back().push_back(static_cast<int>(m));
        }
    }
    return out;
}

TEST(SpatialClustering, AgreesWithTheStepsAsWrittenOnRandomScenes) {
    std::mt19937 random(31);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    SpatialClusteringScratch scratch;  // reused across scenes of different sizes
    for (int trial = 0; trial < 100; ++trial) {
        ClusterScene scene;
        // A few groups, each moved into the first image by one common similarity transform or
        // by one whose scale and offset differ from it a little or a lot, plus scattered
        // outliers; so clusters meet that agree, nearly agree and disagree.
        const float commonScale = 0.5f + 2.0f * unit(random);
        const float angle = 6.28f * unit(random);
        const int groups = 1 + trial % 5;
        for (int g = 0; g < groups; ++g) {
            const int kind = static_cast<int>(random() % 3);
            const float scale = commonScale * (kind == 0   ? 1.0f
                                               : kind == 1 ? 0.8f + 0.4f * unit(random)
                                                           : 0.5f + unit(random));
            const float offsetX = kind == 0 ? 0.0f : 200 * (unit(random) - 0.5f);
            const float offsetY = kind == 0 ? 0.0f : 200 * (unit(random) - 0.5f);
            const float cx = 640 * unit(random), cy = 480 * unit(random);
            const int size = 4 + static_cast<int>(random() % 20);
            for (int i = 0; i < size; ++i) {
                const float px = cx + 60 * (unit(random) - 0.5f), py = cy + 60 * (unit(random) - 0.5f);
                const float qx = scale * (std::cos(angle) * px - std::sin(angle) * py) + offsetX + 2 * unit(random);
                const float qy = scale * (std::sin(angle) * px + std::cos(angle) * py) + offsetY + 2 * unit(random);
                scene.add(qx, qy, px, py);
            }
        }
        for (int i = 0; i < trial % 10; ++i) {
            const float c[4] = {640 * unit(random), 480 * unit(random), 640 * unit(random), 480 * unit(random)};
            scene.add(c[0], c[1], c[2], c[3]);
        }
        // Shuffle the match order so that groups interleave.
        std::shuffle(scene.matches.begin(), scene.matches.end(), random);
        const unsigned long minClusterSize = 5 + static_cast<unsigned long>(trial % 6);
        std::vector<std::vector<Match>> clusters;
        ir_spatialClustering(scene.first, scene.second, scene.matches, clusters, minClusterSize, scratch);
        std::vector<std::vector<int>> positions;
        for (const auto& cluster : clusters) {
            positions.emplace_back();
            for (const Match& m : cluster) {
                const auto at = std::find_if(scene.matches.begin(), scene.matches.end(),
                                             [&](const Match& x) { return x.queryIdx == m.queryIdx; });
                positions.back().push_back(static_cast<int>(at - scene.matches.begin()));
            }
        }
        ASSERT_EQ(positions, literalClustering(scene, minClusterSize)) << "trial " << trial;
    }
}

}  // namespace
}  // namespace keldra
