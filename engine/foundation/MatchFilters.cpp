#include "engine/foundation/MatchFilters.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace keldra {

namespace {

constexpr int kFullTurn = 360;

bool isValid(const Match& match, std::size_t firstSize, std::size_t secondSize) {
    return match.queryIdx >= 0 && static_cast<std::size_t>(match.queryIdx) < firstSize && match.trainIdx >= 0 &&
           static_cast<std::size_t>(match.trainIdx) < secondSize;
}

// A keypoint angle as float degrees in [0, 360]; false for a non-finite angle.
bool degreesOf(double angle, bool inDegrees, float& degrees) {
    if (!inDegrees) {
        angle = angle * 180.0 * 0.3183098861837907;
    }
    if (!std::isfinite(angle)) {
        return false;
    }
    // Angles read from files can lie anywhere; whole turns are taken off first so that the bin
    // below stays inside the histogram. Angles within one turn are left exactly as they are.
    if (angle >= 360.0 || angle < -360.0) {
        angle = std::fmod(angle, 360.0);
    }
    degrees = static_cast<float>(angle);
    if (degrees < 0.0f) {
        degrees += 360.0f;
    }
    return true;
}

// The one-degree bin of a match's orientation difference; false when the match takes no part.
bool orientationBin(const Match& match, const std::vector<InterestPoint>& first,
                    const std::vector<InterestPoint>& second, bool inDegrees, int& bin) {
    if (!isValid(match, first.size(), second.size())) {
        return false;
    }
    float firstDegrees = 0.0f;
    float secondDegrees = 0.0f;
    if (!degreesOf(first[static_cast<std::size_t>(match.queryIdx)].angle, inDegrees, firstDegrees) ||
        !degreesOf(second[static_cast<std::size_t>(match.trainIdx)].angle, inDegrees, secondDegrees)) {
        return false;
    }
    float diff = firstDegrees - secondDegrees;
    if (diff < 0.0f) {
        diff += 360.0f;
    }
    bin = static_cast<int>(diff + 0.5);
    if (bin >= kFullTurn) {
        bin -= kFullTurn;
    }
    return true;
}

}  // namespace

void ir_removeOutliers(const std::vector<InterestPoint>& first, const std::vector<InterestPoint>& second,
                       const std::vector<Match>& matches, std::vector<Match>& inliers, bool anglesInDegrees,
                       int windowDivisor) {
    std::array<int, kFullTurn> histogram{};
    int bin = 0;
    for (const Match& match : matches) {
        if (orientationBin(match, first, second, anglesInDegrees, bin)) {
            ++histogram[static_cast<std::size_t>(bin)];
        }
    }

    // A divisor of 0 or below would divide by zero; it keeps everything, as a window of no bins
    // does.
    const int width = windowDivisor > 0 ? kFullTurn / windowDivisor : 0;

    // Sliding sum over the cyclic window [s, s + width); the later of equal windows wins.
    int sum = 0;
    for (int i = 0; i < width; ++i) {
        sum += histogram[static_cast<std::size_t>(i % kFullTurn)];
    }
    int bestSum = 0;
    int start = 0;
    for (int s = 0; s < kFullTurn; ++s) {
        if (sum >= bestSum) {
            bestSum = sum;
            start = s;
        }
        if (width > 0) {
            sum +=
                histogram[static_cast<std::size_t>((s + width) % kFullTurn)] - histogram[static_cast<std::size_t>(s)];
        }
    }
    const int end = start < kFullTurn - width ? start + width : start + width - kFullTurn;

    for (const Match& match : matches) {
        if (!orientationBin(match, first, second, anglesInDegrees, bin)) {
            continue;
        }
        const bool kept = start < end ? (bin >= start && bin < end) : (bin >= start || bin < end);
        if (kept) {
            inliers.push_back(match);
        }
    }
}

namespace {

// Distances are kept below this value: 2147483647 marks a dead pair where the pair table is
// kept as integers, and no real distance may be mistaken for it.
constexpr std::int32_t kDistanceLimit = 2147483646;

std::int32_t saturatedDistance(double value) {
    // Also catches NaN (from non-finite keypoint positions).
    return value < static_cast<double>(kDistanceLimit) ? static_cast<std::int32_t>(value) : kDistanceLimit;
}

// The squared distance with the y term truncated before the sum, truncated again.
std::int32_t truncatedSquaredDistance(float ax, float ay, float bx, float by) {
    const float dx = ax - bx;
    const float dy = ay - by;
    const double dx2 = static_cast<double>(dx) * static_cast<double>(dx);
    const double dy2 = static_cast<double>(dy) * static_cast<double>(dy);
    return saturatedDistance(std::trunc(dy2) + dx2);
}

// Euclidean distance truncated to an integer; `truncateY` truncates the squared y term first.
std::int32_t distanceBetween(float ax, float ay, float bx, float by, bool truncateY) {
    const float dx = ax - bx;
    const float dy = ay - by;
    const double dx2 = static_cast<double>(dx) * static_cast<double>(dx);
    double dy2 = static_cast<double>(dy) * static_cast<double>(dy);
    if (truncateY) {
        dy2 = std::trunc(dy2);
    }
    return saturatedDistance(std::sqrt(dy2 + dx2));
}

// 100 * (distance in the first image) / (distance in the second image), 0 for coincident
// points. Computed in 64 bits so that no product overflows.
std::uint64_t distanceRatio(const SpatialClusteringScratch& s, std::uint32_t u, std::uint32_t v, bool truncateY) {
    const std::int64_t a = distanceBetween(s.firstX[u], s.firstY[u], s.firstX[v], s.firstY[v], truncateY);
    const std::int64_t b = distanceBetween(s.secondX[u], s.secondY[u], s.secondX[v], s.secondY[v], truncateY);
    if (a == 0 || b == 0) {
        return 0;
    }
    return static_cast<std::uint64_t>((100 * a) / b);
}

// Puts the element a full sort would place at size / 2 there; returns it.
double partialMedian(std::vector<std::uint64_t>& values) {
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return static_cast<double>(*middle);
}

double medianOf(const std::vector<std::uint64_t>& partiallyOrdered) {
    return static_cast<double>(partiallyOrdered[partiallyOrdered.size() / 2]);
}

bool within(double value, double reference) { return value > 0.85 * reference && value < 1.15 * reference; }

// The cross ratios of the first 20 members of `from` (outer) with the first 20 of `into`.
void collectCrossRatios(SpatialClusteringScratch& s, const SpatialClusteringScratch::Cluster& from,
                        const SpatialClusteringScratch::Cluster& into) {
    constexpr std::uint32_t kLimit = 20;
    s.cross.clear();
    std::uint32_t u = from.head;
    for (std::uint32_t i = 0; i < std::min(from.size, kLimit); ++i, u = s.next[u]) {
        std::uint32_t v = into.head;
        for (std::uint32_t j = 0; j < std::min(into.size, kLimit); ++j, v = s.next[v]) {
            s.cross.push_back(distanceRatio(s, u, v, true));
        }
    }
}

// Merges cluster `from` into cluster `into` with the given cross ratios.
void mergeClusters(SpatialClusteringScratch& s, SpatialClusteringScratch::Cluster& into,
                   SpatialClusteringScratch::Cluster& from, const std::vector<std::uint64_t>& crossRatios) {
    s.next[into.tail] = from.head;
    into.tail = from.tail;
    into.size += from.size;

    // Each cluster keeps its own list's storage, so that a frame like the last merges without
    // allocating.
    into.ratios.insert(into.ratios.end(), from.ratios.begin(), from.ratios.end());

    if (into.size <= 4 || !into.ratios.empty()) {
        into.ratios.insert(into.ratios.end(), crossRatios.begin(), crossRatios.end());
    } else {
        // A cluster grown to five members without ratios: the ratio of every member pair.
        s.members.clear();
        for (std::uint32_t m = into.head, i = 0; i < into.size; ++i, m = s.next[m]) {
            s.members.push_back(m);
        }
        for (std::size_t u = 1; u < s.members.size(); ++u) {
            for (std::size_t v = 0; v < u; ++v) {
                into.ratios.push_back(distanceRatio(s, s.members[u], s.members[v], false));
            }
        }
    }
    if (!into.ratios.empty()) {
        partialMedian(into.ratios);
    }
    from.alive = false;
    from.size = 0;
    from.ratios.clear();
}

// Orders the pairs by ascending distance (as LessThanByDistance does), pairs of equal distance
// in the order they were made: a radix sort over the distances' bytes, as many as the largest
// needs, each pass between `pairs` and `other`. The pair list grows with the square of the match
// count, and a comparison sort of it was most of a verification's time.
void sortByDistance(std::vector<MatchPairDistance>& pairs, std::vector<MatchPairDistance>& other) {
    std::int32_t largest = 0;
    for (const MatchPairDistance& pair : pairs) {
        largest = std::max(largest, pair.squaredDistance);
    }
    other.resize(pairs.size());
    for (int shift = 0; shift < 32 && (largest >> shift) != 0; shift += 8) {
        std::array<std::size_t, 257> start{};
        for (const MatchPairDistance& pair : pairs) {
            ++start[((static_cast<std::uint32_t>(pair.squaredDistance) >> shift) & 0xffu) + 1];
        }
        for (std::size_t b = 1; b < start.size(); ++b) {
            start[b] += start[b - 1];
        }
        for (const MatchPairDistance& pair : pairs) {
            other[start[(static_cast<std::uint32_t>(pair.squaredDistance) >> shift) & 0xffu]++] = pair;
        }
        pairs.swap(other);
    }
}

}  // namespace

void ir_spatialClustering(const std::vector<InterestPoint>& first, const std::vector<InterestPoint>& second,
                          const std::vector<Match>& matches, std::vector<std::vector<Match>>& clusters,
                          unsigned long minClusterSize, SpatialClusteringScratch& s) {
    s.matchIndex.clear();
    s.firstX.clear();
    s.firstY.clear();
    s.secondX.clear();
    s.secondY.clear();
    for (std::size_t i = 0; i < matches.size(); ++i) {
        const Match& match = matches[i];
        if (!isValid(match, first.size(), second.size())) {
            continue;
        }
        const auto& q = first[static_cast<std::size_t>(match.queryIdx)].coordsPixel;
        const auto& p = second[static_cast<std::size_t>(match.trainIdx)].coordsPixel;
        s.matchIndex.push_back(static_cast<std::uint32_t>(i));
        s.firstX.push_back(q[0]);
        s.firstY.push_back(q[1]);
        s.secondX.push_back(p[0]);
        s.secondY.push_back(p[1]);
    }
    const std::uint32_t n = static_cast<std::uint32_t>(s.matchIndex.size());

    s.pairs.clear();
    s.pairs.reserve(static_cast<std::size_t>(n) * (n > 0 ? n - 1 : 0) / 2);
    for (std::uint32_t k = 1; k < n; ++k) {
        for (std::uint32_t l = 0; l < k; ++l) {
            s.pairs.push_back({truncatedSquaredDistance(s.secondX[k], s.secondY[k], s.secondX[l], s.secondY[l]),
                               static_cast<std::int32_t>(k), static_cast<std::int32_t>(l)});
        }
    }
    sortByDistance(s.pairs, s.sortedPairs);

    if (s.clusters.size() < n) {
        s.clusters.resize(n);
        s.next.resize(n);
    }
    for (std::uint32_t k = 0; k < n; ++k) {
        SpatialClusteringScratch::Cluster& cluster = s.clusters[k];
        cluster.head = cluster.tail = k;
        cluster.size = 1;
        cluster.alive = true;
        cluster.ratios.clear();
        s.next[k] = k;
    }

    static const std::vector<std::uint64_t> kNoCrossRatios;
    for (const MatchPairDistance& pair : s.pairs) {
        SpatialClusteringScratch::Cluster& into = s.clusters[static_cast<std::size_t>(pair.later)];
        SpatialClusteringScratch::Cluster& from = s.clusters[static_cast<std::size_t>(pair.earlier)];
        // A position that was merged away takes part in no further pair.
        if (!into.alive || !from.alive) {
            continue;
        }
        // Small clusters join without a scale check; so do clusters that have no ratios yet
        // (possible only below five members), which have no scale to compare.
        if (from.size < minClusterSize || into.size < minClusterSize || from.ratios.empty() || into.ratios.empty()) {
            mergeClusters(s, into, from, kNoCrossRatios);
            continue;
        }
        const double medianFrom = medianOf(from.ratios);
        const double medianInto = medianOf(into.ratios);
        if (medianFrom > 1.15 * medianInto || medianFrom < 0.85 * medianInto) {
            continue;
        }
        collectCrossRatios(s, from, into);
        const double medianCross = partialMedian(s.cross);
        if (within(medianCross, medianInto) && within(medianCross, medianFrom)) {
            mergeClusters(s, into, from, s.cross);
        }
    }

    std::size_t count = 0;
    for (std::uint32_t k = 0; k < n; ++k) {
        count += s.clusters[k].alive ? 1 : 0;
    }
    // Resized rather than cleared: lists a caller reuses keep their memory.
    clusters.resize(count);
    std::size_t out = 0;
    for (std::uint32_t k = 0; k < n; ++k) {
        const SpatialClusteringScratch::Cluster& cluster = s.clusters[k];
        if (!cluster.alive) {
            continue;
        }
        std::vector<Match>& list = clusters[out++];
        list.clear();
        for (std::uint32_t m = cluster.head, i = 0; i < cluster.size; ++i, m = s.next[m]) {
            list.push_back(matches[s.matchIndex[m]]);
        }
    }
}

void ir_spatialClustering(const std::vector<InterestPoint>& first, const std::vector<InterestPoint>& second,
                          const std::vector<Match>& matches, std::vector<std::vector<Match>>& clusters,
                          unsigned long minClusterSize) {
    thread_local SpatialClusteringScratch scratch;
    ir_spatialClustering(first, second, matches, clusters, minClusterSize, scratch);
}

}  // namespace keldra
