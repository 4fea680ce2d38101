#pragma once

#include "engine/foundation/InterestPoint.h"

#include <TooN/TooN.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace keldra {

// The squared distance of two pixel positions as the clustering's callers measure it: the
// differences in single precision, their squares summed in double and truncated. Positions that
// are not finite, or a square of 2^31 and more, give the largest int, which closes the pair.
struct SquaredPixelDistance {
    int operator()(const TooN::Vector<2, float>& a, const TooN::Vector<2, float>& b) const {
        const double dx = static_cast<double>(a[0] - b[0]);
        const double dy = static_cast<double>(a[1] - b[1]);
        const double squared = dx * dx + dy * dy;
        // Written so that not-a-number also takes the closing value.
        if (!(squared < 2147483648.0)) {
            return std::numeric_limits<int>::max();
        }
        return static_cast<int>(squared);
    }
    int operator()(const InterestPoint& a, const InterestPoint& b) const {
        return (*this)(a.coordsPixel, b.coordsPixel);
    }
};

namespace point_clusters_detail {

// Working storage of one point and distance type, kept per thread: once it has met a problem of
// some size, problems up to that size allocate nothing but their result. Its contents mean
// nothing between calls.
struct Scratch {
    struct Edge {
        int value;
        int later;
        int earlier;
    };
    std::vector<int> table;  // pair (j, k), k < j, at j (j - 1) / 2 + k
    std::vector<Edge> edges;
    std::vector<std::vector<int>> members;
    std::vector<std::vector<int>> distances;
    std::vector<bool> alive;
    std::vector<int> sample;
    // Group lists that callers' outputs gave up when they held fewer groups, taken again before
    // new ones are made: an output that holds fewer groups one call and more the next (or
    // several outputs taking turns) allocates nothing once the thread has held them all.
    std::vector<std::vector<int>> spare;
};

constexpr int kClosed = std::numeric_limits<int>::max();
constexpr std::size_t kMergeTestSize = 5;
constexpr std::size_t kSampleMembers = 20;

inline std::size_t pairIndex(std::size_t later, std::size_t earlier) { return later * (later - 1) / 2 + earlier; }

// The truncated square root of a distance; a negative one counts as 0.
inline int rootOf(int distance) { return static_cast<int>(std::sqrt(static_cast<double>(std::max(distance, 0)))); }

// The element at the middle of a list already partially ordered there; 0 for an empty list.
inline int middleOf(const std::vector<int>& values) { return values.empty() ? 0 : values[values.size() / 2]; }

// The element at the middle after partial ordering; 0 for an empty list.
inline int median(std::vector<int>& values) {
    if (values.empty()) {
        return 0;
    }
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

}  // namespace point_clusters_detail

// Splits the points P into groups, merging greedily by increasing distance. In the spatial form
// (Q empty) the spread of a pair is the integer square root of its distance; in the ratio form
// (Q[i] the counterpart of P[i] in another image) it is 100 times the pair's distance in Q over
// its distance in P, a scale change in percent (0 when either is 0). Groups below five points
// always merge; two of five or more merge only when the median spread across them lies strictly
// within 15 % of each one's own median spread, so that copies of a target seen at different
// places or scales stay apart.
//
// Returns one index list per group, in ascending order of the highest point index it holds,
// which survives every merge; a group lists its members in merge order (its own first, then the
// absorbed group's). A pair whose distance is the largest int never merges through its own edge.
// A Q neither empty nor as long as P gives no groups. `distance` takes two points and returns an
// int; time and memory grow with the square of the point count.
//
// The form with `clusters` replaces the caller's list, reusing the lists it holds and, for more
// groups than it holds, lists that outputs of earlier calls on this thread gave up: kept from
// call to call, it takes groups of the sizes it held before without allocating.
template <typename Point, typename Distance>
void computePointClusters(const std::vector<Point>& P, const std::vector<Point>& Q, Distance distance,
                          std::vector<std::vector<int>>& clusters) {
    using namespace point_clusters_detail;
    const bool ratioForm = !Q.empty();
    if (ratioForm && Q.size() != P.size()) {
        clusters.clear();
        return;
    }
    thread_local Scratch scratch;
    const std::size_t n = P.size();
    auto spread = [&](int a, int b) {
        const auto ua = static_cast<std::size_t>(a);
        const auto ub = static_cast<std::size_t>(b);
        const int d = rootOf(distance(P[ua], P[ub]));
        if (!ratioForm) {
            return d;
        }
        const int x = rootOf(distance(Q[ua], Q[ub]));
        return d != 0 && x != 0 ? static_cast<int>(static_cast<std::int64_t>(x) * 100 / d) : 0;
    };

    scratch.table.resize(n * (n > 0 ? n - 1 : 0) / 2);
    scratch.edges.clear();
    for (std::size_t j = 1; j < n; ++j) {
        for (std::size_t k = 0; k < j; ++k) {
            const int value = distance(P[j], P[k]);
            scratch.table[pairIndex(j, k)] = value;
            scratch.edges.push_back({value, static_cast<int>(j), static_cast<int>(k)});
        }
    }
    std::sort(scratch.edges.begin(), scratch.edges.end(),
              [](const Scratch::Edge& a, const Scratch::Edge& b) { return a.value < b.value; });

    if (scratch.members.size() < n) {
        scratch.members.resize(n);
        scratch.distances.resize(n);
    }
    scratch.alive.assign(n, true);
    for (std::size_t i = 0; i < n; ++i) {
        scratch.members[i].assign(1, static_cast<int>(i));
        scratch.distances[i].clear();
    }

    for (const Scratch::Edge& edge : scratch.edges) {
        const auto j = static_cast<std::size_t>(edge.later);
        const auto k = static_cast<std::size_t>(edge.earlier);
        if (scratch.table[pairIndex(j, k)] == kClosed) {
            continue;
        }
        std::vector<int>& membersA = scratch.members[j];
        std::vector<int>& membersB = scratch.members[k];
        std::vector<int>& distancesA = scratch.distances[j];
        std::vector<int>& distancesB = scratch.distances[k];
        scratch.sample.clear();
        if (membersA.size() >= kMergeTestSize && membersB.size() >= kMergeTestSize) {
            const std::size_t fromB = std::min(kSampleMembers, membersB.size());
            const std::size_t fromA = std::min(kSampleMembers, membersA.size());
            for (std::size_t b = 0; b < fromB; ++b) {
                for (std::size_t a = 0; a < fromA; ++a) {
                    scratch.sample.push_back(spread(membersB[b], membersA[a]));
                }
            }
            const float m = static_cast<float>(median(scratch.sample));
            // Every merge leaves a cluster's spreads ordered at their middle.
            const float mA = static_cast<float>(middleOf(distancesA));
            const float mB = static_cast<float>(middleOf(distancesB));
            const bool fitsA = 1.15f * mA > m && m > 0.85f * mA;
            const bool fitsB = 1.15f * mB > m && m > 0.85f * mB;
            if (!fitsA || !fitsB) {
                continue;
            }
        }
        membersA.insert(membersA.end(), membersB.begin(), membersB.end());
        distancesA.insert(distancesA.end(), distancesB.begin(), distancesB.end());
        if (membersA.size() >= kMergeTestSize && distancesA.empty()) {
            for (std::size_t r = 1; r < membersA.size(); ++r) {
                for (std::size_t c = 0; c < r; ++c) {
                    distancesA.push_back(spread(membersA[r], membersA[c]));
                }
            }
        } else {
            distancesA.insert(distancesA.end(), scratch.sample.begin(), scratch.sample.end());
        }
        median(distancesA);
        membersB.clear();
        distancesB.clear();
        scratch.alive[k] = false;
        for (std::size_t c = 0; c < k; ++c) {
            scratch.table[pairIndex(k, c)] = kClosed;
        }
        for (std::size_t r = k + 1; r < n; ++r) {
            scratch.table[pairIndex(r, k)] = kClosed;
        }
    }

    const auto groups = static_cast<std::size_t>(std::count(scratch.alive.begin(), scratch.alive.end(), true));
    while (clusters.size() > groups) {
        scratch.spare.push_back(std::move(clusters.back()));
        clusters.pop_back();
    }
    while (clusters.size() < groups) {
        if (scratch.spare.empty()) {
            clusters.emplace_back();
        } else {
            clusters.push_back(std::move(scratch.spare.back()));
            scratch.spare.pop_back();
        }
    }
    std::size_t g = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (scratch.alive[i]) {
            clusters[g++].assign(scratch.members[i].begin(), scratch.members[i].end());
        }
    }
}

template <typename Point, typename Distance>
std::vector<std::vector<int>> computePointClusters(const std::vector<Point>& P, const std::vector<Point>& Q,
                                                   Distance distance) {
    std::vector<std::vector<int>> clusters;
    computePointClusters(P, Q, distance, clusters);
    return clusters;
}

}  // namespace keldra
