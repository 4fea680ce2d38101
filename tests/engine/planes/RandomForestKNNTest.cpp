/*
 * Tests the RandomForestKNN neighbour search: exact answers on small sets, padding when fewer than
 * k neighbours exist, exclusion of non-finite points, termination on thousands of coincident
 * points, true listed distances checked by brute force, and entry-by-entry agreement with
 * ReferenceForest. Forest wraps each position as a Point3dProps, seeds OXRandGen and runs the
 * search, so two forests built from the same seed see the same random sequence. ReferenceForest
 * rebuilds and searches the trees itself from the same generator, so it only matches if it draws
 * the same numbers in the same order: every tree's shuffle first, then construction, then the
 * search.
 */
#include "engine/foundation/OXRandGen.h"
#include "engine/planes/Point3dProps.h"
#include "engine/planes/RandomForestKNN.h"
#include "tests/engine/planes/support/PlaneScenes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <limits>
#include <list>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace keldra {
namespace random_forest_knn_test {

using recon::Point3dProps;
using Result = std::vector<KNN<float, int>>;

// Padding distance for entries with no neighbour, always paired with point -1 in the expected
// lists.
const float kFar = std::numeric_limits<float>::max();

// The points of the positions, and the forest's result over them.
struct Forest {
    // Point ids equal the index in positions, so the point numbers in expected entries are
    // positions in the input and in result. Seeding right before the call makes each run
    // repeatable.
    Forest(const std::vector<std::array<float, 3>>& positions, int k, unsigned trees, unsigned seed) {
        for (std::size_t i = 0; i < positions.size(); ++i) {
            // Every point gets its own index for both int fields; the 2 and 3.0f are the same for
            // all points.
            points.emplace_back(positions[i], static_cast<int>(i), static_cast<int>(i), 2, 3.0f);
        }
        // wrapped holds addresses into points; points is fully filled first and never grows
        // afterwards, so the addresses stay valid.
        std::vector<recon::PointWrapper<float, int>*> wrapped;
        for (Point3dProps& p : points) {
            wrapped.push_back(&p);
        }
        OXRandGen::seed(seed);
        // Writes one KNN record per input point into result, in input order (the tests check
        // result.size() against the point count).
        RandomForestKNN<float, int>(k, wrapped, result, trees);
    }

    std::vector<Point3dProps> points;
    Result result;
};

// Flattens a record into (distanceSquared, point) pairs, so EXPECT_EQ can compare it with a
// literal list and print both sides on failure.
std::vector<std::pair<float, int>> entriesOf(const KNN<float, int>& record) {
    std::vector<std::pair<float, int>> entries;
    for (const auto& e : record.entries) {
        entries.emplace_back(e.distanceSquared, e.point);
    }
    return entries;
}

TEST(RandomForestKNN, SmallSetsAreOneLeafAndExact) {
    // Six points, at most eight, so one leaf and an exact answer. Point 0 at x=0 sees 1, 2, 4, 8
    // at squared distances 1, 4, 16, 64; point 5 at x=16 sees 8, 4, 2, 1 at 64, 144, 196, 225.
    const Forest line({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {4, 0, 0}, {8, 0, 0}, {16, 0, 0}}, 4, 5, 1);
    ASSERT_EQ(line.result.size(), 6u);
    using Entries = std::vector<std::pair<float, int>>;
    EXPECT_EQ(entriesOf(line.result[0]), (Entries{{1, 1}, {4, 2}, {16, 3}, {64, 4}}));
    EXPECT_EQ(entriesOf(line.result[5]), (Entries{{64, 4}, {144, 3}, {196, 2}, {225, 1}}));

    // Fewer neighbours than asked: the rest read the largest float and point -1.
    const Forest three({{0, 0, 0}, {0, 3, 0}, {0, 0, 4}}, 4, 5, 2);
    // Point 0 has only two others: (0,3,0) at 9 and (0,0,4) at 16, then two padding entries.
    EXPECT_EQ(entriesOf(three.result[0]), (Entries{{9, 1}, {16, 2}, {kFar, -1}, {kFar, -1}}));
    const Forest one({{1, 2, 3}}, 4, 5, 3);
    EXPECT_EQ(entriesOf(one.result[0]), (Entries{{kFar, -1}, {kFar, -1}, {kFar, -1}, {kFar, -1}}));
    // No points gives no records at all, not empty records.
    const Forest none({}, 4, 5, 4);
    EXPECT_TRUE(none.result.empty());

    // Equal distances go to the lower point number; five trees list each neighbour once.
    const Forest cross({{0, 0, 0}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}}, 4, 5, 5);
    // Point 0 has all four others at distance 1, listed by point number. Point 1 at (1,0,0) sees 0
    // at 1, 3 and 4 at 2, and 2 at 4; no id repeats although five trees each find them.
    EXPECT_EQ(entriesOf(cross.result[0]), (Entries{{1, 1}, {1, 2}, {1, 3}, {1, 4}}));
    EXPECT_EQ(entriesOf(cross.result[1]), (Entries{{1, 0}, {2, 3}, {2, 4}, {4, 2}}));
}

TEST(RandomForestKNN, PointsThatAreNotFiniteAreNobodysNeighbour) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Point 1 holds a NaN and point 3 an infinity: point 0 lists only 2 (at 1) and 4 (at 9), and
    // the two non-finite points get only padding.
    const Forest forest({{0, 0, 0}, {nan, 0, 0}, {1, 0, 0}, {0, inf, 0}, {3, 0, 0}}, 4, 5, 6);
    using Entries = std::vector<std::pair<float, int>>;
    EXPECT_EQ(entriesOf(forest.result[0]), (Entries{{1, 2}, {9, 4}, {kFar, -1}, {kFar, -1}}));
    EXPECT_EQ(entriesOf(forest.result[1]), (Entries{{kFar, -1}, {kFar, -1}, {kFar, -1}, {kFar, -1}}));
    EXPECT_EQ(entriesOf(forest.result[3]), (Entries{{kFar, -1}, {kFar, -1}, {kFar, -1}, {kFar, -1}}));
}

// Deep trees (ties always go to the first pivot, so each level takes only 4 points off) are
// built and searched without a deep call stack.
TEST(RandomForestKNN, TwentyThousandCoincidentPointsFinish) {
    // Every pair is at distance 0, so every record must hold four other real points at 0; checking
    // every 997th record keeps the loop short.
    const std::vector<std::array<float, 3>> same(20000, {0.5f, -0.25f, 2.0f});
    const Forest forest(same, 4, 5, 7);
    ASSERT_EQ(forest.result.size(), same.size());
    for (std::size_t i = 0; i < forest.result.size(); i += 997) {
        const auto& entries = forest.result[i].entries;
        ASSERT_EQ(entries.size(), 4u);
        for (const auto& e : entries) {
            EXPECT_EQ(e.distanceSquared, 0.0f);
            // No point lists itself, and EXPECT_GE 0 rules out padding, since 19999 others are
            // available.
            EXPECT_NE(e.point, static_cast<int>(i));
            EXPECT_GE(e.point, 0);
        }
    }
}

// Squared distance with the same float expression as ReferenceForest::distance; listed distances
// are compared with it exactly, so the search must compute the same expression in the same order.
float trueDistance(const std::array<float, 3>& a, const std::array<float, 3>& b) {
    const float dx = a[0] - b[0];
    const float dy = a[1] - b[1];
    const float dz = a[2] - b[2];
    return dx * dx + dy * dy + dz * dz;
}

TEST(RandomForestKNN, ListedDistancesAreTrueAndMoreTreesFindAtLeastAsMuch) {
    // Trimmed to 2000 points so the brute-force pass, which measures every pair, stays cheap. Both
    // forests use seed 21 and differ only in the tree count.
    recon::test::Cloud cloud = recon::test::floorAndTableCloud(11, 0.06f, 0.002f);
    cloud.points.resize(2000);
    const Forest single(cloud.points, 4, 1, 21);
    const Forest five(cloud.points, 4, 5, 21);

    std::size_t exactPoints = 0;
    for (std::size_t q = 0; q < cloud.points.size(); ++q) {
        // The true 4 nearest by brute force (ties by point number).
        std::vector<std::pair<float, int>> all;
        for (std::size_t j = 0; j < cloud.points.size(); ++j) {
            if (j != q) {
                all.emplace_back(trueDistance(cloud.points[q], cloud.points[j]), static_cast<int>(j));
            }
        }
        // Pairs compare by distance, then by index, so ties go to the lower point number.
        std::partial_sort(all.begin(), all.begin() + 4, all.end());
        // A set, because only membership counts in the comparisons below, not order.
        const std::set<int> truth{all[0].second, all[1].second, all[2].second, all[3].second};

        for (const Forest* forest : {&single, &five}) {
            // Distances must not decrease along a record; once a padding entry sets previous to
            // kFar, any real entry after it with a smaller distance fails, which keeps padding at
            // the end.
            float previous = 0.0f;
            for (const auto& e : forest->result[q].entries) {
                if (e.point < 0) {  // fewer candidates than asked: only at the end
                    EXPECT_EQ(e.distanceSquared, kFar);
                    previous = kFar;
                    continue;
                }
                ASSERT_NE(e.point, static_cast<int>(q));
                // Exact float comparison, not a tolerance.
                EXPECT_EQ(e.distanceSquared, trueDistance(cloud.points[q], cloud.points[static_cast<std::size_t>(e.point)]));
                EXPECT_GE(e.distanceSquared, previous);
                previous = e.distanceSquared;
            }
        }
        std::set<int> foundByOne;
        std::set<int> foundByFive;
        for (const auto& e : single.result[q].entries) {
            if (truth.count(e.point)) {
                foundByOne.insert(e.point);
            }
        }
        for (const auto& e : five.result[q].entries) {
            if (truth.count(e.point)) {
                foundByFive.insert(e.point);
            }
        }
        // Every true neighbour the single tree finds must still be listed with five trees: more
        // trees may only add candidates.
        for (const int p : foundByOne) {
            EXPECT_EQ(foundByFive.count(p), 1u) << "point " << q << " lost neighbour " << p;
        }
        // Counts queries for which five trees found all four true neighbours; more than half must.
        exactPoints += foundByFive.size() == 4 ? 1 : 0;
    }
    // An approximate search, but most points get their true neighbours.
    EXPECT_GT(exactPoints, cloud.points.size() / 2);
}

// The forest as first described: recursive construction over linked lists, a step-by-step
// search that closes every tree with a repeat of its last candidate, one candidate list per
// point. Drawn from the same generator in the same order, it must give the same answer.
class ReferenceForest {
public:
    // order starts as 0..n-1. For each tree the loop swaps position p with one drawn from p..n-1,
    // using n-1 draws per tree; each tree continues from the previous tree's order instead of
    // restarting. Example with n=5: at p=0 the draw modulo 5 picks which of positions 0..4 moves
    // to the front.
    ReferenceForest(int k, const std::vector<std::array<float, 3>>& points, unsigned trees, unsigned seed)
        : points(points) {
        std::vector<unsigned> order;
        for (unsigned i = 0; i < points.size(); ++i) {
            order.push_back(i);
        }
        OXRandGen::seed(seed);
        const std::size_t n = order.size();
        std::vector<std::list<unsigned>> lists;
        for (unsigned t = 0; t < trees; ++t) {
            // With zero or one point nothing is drawn, so the generator state is left as seeded.
            if (n > 1) {
                for (std::size_t p = 0; p + 1 < n; ++p) {
                    const std::size_t d = static_cast<std::size_t>(OXRandGen::draw()) % (n - p);
                    if (d != 0) {
                        std::swap(order[p], order[p + d]);
                    }
                }
            }
            lists.emplace_back(order.begin(), order.end());
        }
        // nodes begins with one root slot per tree, set to the index where that tree's words
        // start; tree data follows from index trees on.
        nodes.assign(trees, 0xFFFFFFFFu);
        unsigned next = trees;
        for (unsigned t = 0; t < trees; ++t) {
            nodes[t] = next;
            // create returns the next free index, so the trees are laid out one after another in
            // the flat array.
            next = create(lists[t], next);
        }
        // Each point's candidates as (point, distance) pairs gathered over all trees, repeats
        // included.
        std::vector<std::vector<std::pair<int, float>>> candidates(points.size());
        for (unsigned q = 0; q < points.size(); ++q) {
            for (unsigned t = 0; t < trees; ++t) {
                search(t, q, candidates[q]);
            }
        }
        for (auto& list : candidates) {
            // Sorting by distance, then id, puts repeats of one point next to each other, since
            // they carry the same distance; unique then keeps one of each.
            std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
                return a.second < b.second || (a.second == b.second && a.first < b.first);
            });
            list.erase(std::unique(list.begin(), list.end(),
                                   [](const auto& a, const auto& b) { return a.first == b.first; }),
                       list.end());
            // k entries start as padding and take the best candidates in order. A search that
            // found nothing appends (0, kFar), which lands here as {kFar, 0}; the cloud test
            // checks that case separately.
            std::vector<std::pair<float, int>> entries(static_cast<std::size_t>(k), {kFar, -1});
            for (std::size_t i = 0; i < entries.size() && i < list.size(); ++i) {
                entries[i] = {list[i].second, list[i].first};
            }
            result.push_back(entries);
        }
    }

    // Per point, k (distance, point) pairs in the form entriesOf returns.
    std::vector<std::vector<std::pair<float, int>>> result;

private:
    float distance(unsigned a, unsigned b) const {
        const float dx = points[a][0] - points[b][0];
        const float dy = points[a][1] - points[b][1];
        const float dz = points[a][2] - points[b][2];
        return dx * dx + dy * dy + dz * dz;
    }

    // Expects nodes.size() == position on entry. Lists of more than 8 become an inner node of
    // eight words: the first four list members, shuffled by the constructor, are pivots and leave
    // the list, then four child indices. Every other point goes to its nearest pivot; the strict <
    // gives ties to the lower pivot, and a point no closer than kFar to any pivot, such as a
    // non-finite one, goes to child 0.
    unsigned create(std::list<unsigned>& list, unsigned position) {
        if (list.size() > 8) {
            unsigned pivots[4];
            for (unsigned& pivot : pivots) {
                pivot = list.front();
                list.pop_front();
                nodes.push_back(pivot);
            }
            // Child slots are reserved now and written by index after the recursive calls, which
            // may reallocate nodes.
            nodes.insert(nodes.end(), 4, 0u);
            std::list<unsigned> children[4];
            for (const unsigned p : list) {
                float nearest = kFar;
                int chosen = 0;
                for (int i = 0; i < 4; ++i) {
                    const float d = distance(p, pivots[i]);
                    if (d < nearest) {
                        nearest = d;
                        chosen = i;
                    }
                }
                children[chosen].push_back(p);
            }
            list.clear();
            // Children start right after this node's eight words.
            unsigned next = position + 8;
            for (unsigned i = 0; i < 4; ++i) {
                if (!children[i].empty()) {
                    nodes[position + 4 + i] = next;
                    next = create(children[i], next);
                } else {
                    // An empty child is marked 0xFFFFFFFF, where search stops.
                    nodes[position + 4 + i] = 0xFFFFFFFFu;
                }
            }
            return next;
        }
        // Only reached for an empty root, since empty children are never recursed into; it takes
        // no words.
        if (list.empty()) {
            return position;
        }
        // A leaf of 1..8 points: the first word has the top bit set, bits 28-30 hold the count
        // minus one and the low 28 bits the first point; the rest follow one per word. For points
        // 5, 9, 2 the header is 0x80000000 | 2 << 28 | 5 = 0xA0000005. Ids must fit in 28 bits.
        nodes.push_back(0x80000000u | static_cast<unsigned>(list.size() - 1) << 28 | list.front());
        nodes.insert(nodes.end(), std::next(list.begin()), list.end());
        // The leaf takes as many words as it has points.
        const unsigned end = position + static_cast<unsigned>(list.size());
        list.clear();
        return end;
    }

    // Walks one tree from its root. At an inner node m and candidate track the nearest pivot that
    // is not the query, and descent follows each pivot closer than the current m; the query's own
    // pivot sets descent without lowering m, so a later pivot can still take it. A pivot is
    // recorded only if it beats best. At the leaf every other member is recorded, and the tree
    // closes with a repeat of the last recorded point.
    void search(unsigned tree, unsigned q, std::vector<std::pair<int, float>>& candidates) const {
        unsigned node = nodes[tree];
        float best = kFar;
        unsigned lastId = 0;
        // Inner nodes start with a pivot id, below 0x80000000; a leaf header has the top bit set.
        while (nodes[node] < 0x80000000u) {
            float m = kFar;
            unsigned descent = 0;
            unsigned candidate = 0;
            for (unsigned i = 0; i < 4; ++i) {
                const float d = distance(nodes[node + i], q);
                if (d < m) {
                    descent = i;
                    if (nodes[node + i] != q) {
                        candidate = nodes[node + i];
                        m = d;
                    }
                }
            }
            // If every pivot is the query or no pivot is closer than kFar, m stays kFar and
            // nothing is recorded.
            if (best > m) {
                candidates.emplace_back(static_cast<int>(candidate), m);
                best = m;
                lastId = candidate;
            }
            node = nodes[node + 4 + descent];
            // Reaching an empty child returns at once, so this tree adds no closing repeat.
            if (node == 0xFFFFFFFFu) {
                return;
            }
        }
        const unsigned header = nodes[node];
        // Bits 28-30 hold the count minus one, giving 1 to 8 members.
        const unsigned count = ((header >> 28) & 7u) + 1;
        for (unsigned i = 0; i < count; ++i) {
            const unsigned x = i == 0 ? (header & 0x0FFFFFFFu) : nodes[node + i];
            if (x != q) {
                const float d = distance(x, q);
                candidates.emplace_back(static_cast<int>(x), d);
                // best and lastId follow the last member recorded, not the nearest one.
                best = d;
                lastId = x;
            }
        }
        // The repeat has the same id and distance as its earlier entry, so unique removes it
        // later; with no candidate at all it is (0, kFar).
        candidates.emplace_back(static_cast<int>(lastId), best);
    }

    std::vector<std::array<float, 3>> points;
    // All trees in one flat array: root slots, then inner nodes of eight words and leaves of one
    // word per point.
    std::vector<unsigned> nodes;
};

TEST(RandomForestKNN, GivesTheAnswerOfTheStepByStepForestOnCloudsWithCoincidentPoints) {
    // Every third of the first 900 points cycles through the three shared positions, 100 each; 120
    // more copies of shared[0] follow, so it holds 220 of the 1020 points, forcing many exact ties
    // among pivots and in leaves.
    std::mt19937 random(5);
    std::uniform_real_distribution<float> coordinate(-1.0f, 1.0f);
    std::vector<std::array<float, 3>> points;
    // Three positions held by many points each, among scattered ones.
    const std::array<float, 3> shared[3] = {{0.1f, 0.2f, 0.3f}, {-0.5f, 0.5f, 0.0f}, {0.9f, -0.9f, 0.2f}};
    for (int i = 0; i < 900; ++i) {
        if (i % 3 == 0) {
            points.push_back(shared[(i / 3) % 3]);
        } else {
            points.push_back({coordinate(random), coordinate(random), coordinate(random)});
        }
    }
    points.insert(points.end(), 120, shared[0]);
    // Both implementations get seed 99 and run once with 1 tree and once with 5.
    for (const unsigned trees : {1u, 5u}) {
        const Forest ours(points, 4, trees, 99);
        const ReferenceForest reference(4, points, trees, 99);
        ASSERT_EQ(ours.result.size(), reference.result.size());
        for (std::size_t q = 0; q < points.size(); ++q) {
            const auto entries = entriesOf(ours.result[q]);
            for (std::size_t i = 0; i < entries.size(); ++i) {
                // A point without any candidate: the step-by-step search names point 0 at the
                // largest distance there, ours no point.
                if (reference.result[q][i].first == kFar) {
                    // Otherwise the reference's {kFar, 0} would be compared with our {kFar, -1}.
                    EXPECT_EQ(entries[i], std::make_pair(kFar, -1)) << "point " << q;
                } else {
                    EXPECT_EQ(entries[i], reference.result[q][i]) << "point " << q << ", entry " << i;
                }
            }
        }
    }
}

}  // namespace random_forest_knn_test
}  // namespace keldra
