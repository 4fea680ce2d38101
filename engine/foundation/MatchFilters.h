#pragma once

#include "engine/foundation/InterestPoint.h"
#include "engine/foundation/Match.h"

#include <cstdint>
#include <vector>

// Filters over descriptor matches between a first keypoint list (indexed by Match::queryIdx)
// and a second one (indexed by Match::trainIdx). Recognition verifies a candidate target with
// both; relocalisation uses the orientation filter.
namespace keldra {

// Keeps the matches whose keypoint-orientation difference (first angle minus second angle,
// rounded to whole degrees, modulo 360) falls into the most populated cyclic window of
// 360 / windowDivisor one-degree bins; of equally populated windows the one starting last
// wins. Between two views of one rigid, planar target all keypoints turn by about the same
// angle, so the window holds the consistent matches.
//
// `anglesInDegrees` false means the keypoint angles are radians. Kept matches are appended to
// `inliers` in input order (it is not cleared). Matches with an index outside its list, or
// with a non-finite angle, are ignored. A divisor above 360, or of 0 or below, gives an empty
// window: every valid match is kept. Allocates nothing beyond what `inliers` needs.
void ir_removeOutliers(const std::vector<InterestPoint>& first, const std::vector<InterestPoint>& second,
                       const std::vector<Match>& matches, std::vector<Match>& inliers, bool anglesInDegrees,
                       int windowDivisor);

// One pair of matches (later > earlier, positions in the match list) with the squared distance
// of their keypoints in the second image.
struct MatchPairDistance {
    std::int32_t squaredDistance = 0;
    std::int32_t later = 0;
    std::int32_t earlier = 0;
};

// Orders match pairs by their squared distance alone.
struct LessThanByDistance {
    bool operator()(const MatchPairDistance& a, const MatchPairDistance& b) const {
        return a.squaredDistance < b.squaredDistance;
    }
};

// Working storage of ir_spatialClustering. The pair list grows with the square of the match
// count; a caller that clusters every frame keeps one of these so that the memory is reused.
// Its contents mean nothing between calls.
struct SpatialClusteringScratch {
    struct Cluster {
        // Members as a chain through `next`, in insertion order.
        std::uint32_t head = 0;
        std::uint32_t tail = 0;
        std::uint32_t size = 0;
        bool alive = false;
        // Distance ratios (percent) between the two images; only their median is ever read,
        // so their order is free.
        std::vector<std::uint64_t> ratios;
    };

    std::vector<std::uint32_t> matchIndex;  // position in the caller's list of each valid match
    std::vector<float> firstX, firstY, secondX, secondY;
    std::vector<MatchPairDistance> pairs;
    std::vector<MatchPairDistance> sortedPairs;  // the radix sort's other half
    std::vector<Cluster> clusters;
    std::vector<std::uint32_t> next;
    std::vector<std::uint32_t> members;  // one cluster's members, when they are needed in a row
    std::vector<std::uint64_t> cross;
};

// Groups matches into spatially coherent clusters: starting from one cluster per match, the
// pairs of matches closest in the second image are joined first; two clusters of at least
// `minClusterSize` members join only when the scale change between the two images (the ratio
// of keypoint distances) agrees within 15% inside each and across both. A merged cluster is
// represented by its highest match position, and only representatives meet afterwards.
//
// `clusters` is replaced by one match list per cluster, in ascending order of representative
// (its highest position, which also leads its list); single-match clusters are included. Matches
// with an index outside their keypoint list take no part. Time and memory grow with the square
// of the match count; the pair table lives in `scratch`.
void ir_spatialClustering(const std::vector<InterestPoint>& first, const std::vector<InterestPoint>& second,
                          const std::vector<Match>& matches, std::vector<std::vector<Match>>& clusters,
                          unsigned long minClusterSize, SpatialClusteringScratch& scratch);

// The same with a scratch of the calling thread, kept for the thread's lifetime.
void ir_spatialClustering(const std::vector<InterestPoint>& first, const std::vector<InterestPoint>& second,
                          const std::vector<Match>& matches, std::vector<std::vector<Match>>& clusters,
                          unsigned long minClusterSize);

}  // namespace keldra
