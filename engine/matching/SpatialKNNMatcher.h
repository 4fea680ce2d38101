#pragma once

#include "engine/foundation/Layer.h"
#include "engine/foundation/Match.h"

#include <TooN/TooN.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace keldra {

class FeaturePoint;
class KeyFrame;
class SDTrackingPoint;
class TrackingPoint;
template <typename T>
class ScaledSubImage;

// Binary descriptor matching restricted to features that lie close together in the image.
//
// Descriptor tracking: every SLAM tracking point has a predicted position in the current
// keyframe (`pixProjected`); the matcher compares the descriptors remembered for the point
// with those of the keyframe's feature points inside a circle around that position, and on a
// match that passes a distance limit and a nearest-to-second-nearest ratio test writes the
// found position, level and descriptor back into the point. A second form also rejects
// candidates whose keypoint orientation disagrees with the camera's roll change since the
// descriptor was recorded. Two-view initialisation and mapping use the spatial neighbours of
// two point sets and the matching of descriptor layers within such candidate sets.
//
// Descriptors are compared, by the brute-force matcher's rule, only when both are 32 or both
// are 64 bytes long. The keyframe's feature points must be sorted by row, then column, with
// their row table (KeyFrame::fillLUT).
//
// No state: every operation is const and any number of threads may call them at once. The
// tracking matchers keep their working lists per thread and allocate nothing once warm; they
// read each point's measurement descriptors under its lock, so a mapper may append to them
// meanwhile. They write the tracking points they are given and, when matching exclusively,
// the `isExcluded` flags of the keyframe's feature points: a caller gives each thread its own
// points, and exclusive matching into one keyframe to one thread at a time.
class SpatialKNNMatcher {
public:
    using FeaturePoints = std::vector<std::shared_ptr<FeaturePoint>>;
    using TrackingPoints = std::vector<std::shared_ptr<SDTrackingPoint>>;
    using Points2 = std::vector<TooN::Vector<2, float>>;
    using CandidateSets = std::vector<std::vector<unsigned>>;

    // Appends to `out`, ascending, the positions in `points` of the feature points inside the
    // search circle of `point`: around its `pixProjected` truncated to whole pixels, of radius
    // r = s + radius (radiusAdditive) or s * radius, s being the mean scale factor of the
    // keyframe's level `sceneLevel`, truncated to whole pixels. A point is inside when its
    // column lies within r and the truncated offsets (dx, dy) have dx^2 + dy^2 <= r^2; with
    // skipMatched, excluded points are left out. `points` and `lut` belong together: the
    // keyframe's own pair or a filtered list with its table (getLookUpTableForFilteredPoints).
    // The rows searched are the keyframe's level-0 height (the camera's height without a
    // level-0 image), bounded by the table. Nothing is found for a prediction that is not
    // finite or lies outside the int range, or a level the keyframe lacks.
    void getCandidatesForPoint(const KeyFrame& kf, const FeaturePoints& points, const std::vector<std::int32_t>& lut,
                               const TrackingPoint* point, int radius, std::vector<int>& out, bool radiusAdditive,
                               bool skipMatched) const;

    // Matches every tracking point, in order, into the keyframe. With `mask`, only feature
    // points where it holds 32 to 223 are candidates (a mask of another size than level 0
    // keeps them all). The queries of a point are its measurement descriptors
    // (useAllDescriptors) or its own descriptor; of those whose nearest candidate passes the
    // ratio test (maxRatio > nearest / second nearest, or a single candidate), the one with the
    // smallest distance wins, and is accepted below maxDistance. On acceptance the point is
    // found on the feature (`pixFound`, `sceneLevel`, `interestPoint.angle`), its own
    // descriptor and level become the feature's, its reference camera centre and level the
    // winning query's, `isKLTTracked` is cleared and levelCounts[feature level] incremented;
    // with `exclusive` the feature is excluded from the following points' candidates.
    // A point that fails but has `usePatchViewpoint` set gets a second attempt with its own
    // descriptor, accepted below distance 60 and under the ratio test, which updates only the
    // position, level, angle, `isKLTTracked` and the count. Any other point ends with `found`,
    // `isInlier` and `usePatchViewpoint` cleared.
    // levelCounts needs an entry per pyramid level of the keyframe; it may be null.
    void matchSpatially(int* levelCounts, const KeyFrame& kf, const TrackingPoints& points, bool useAllDescriptors,
                        int radius, int maxDistance, float maxRatio, bool radiusAdditive, bool exclusive,
                        const ScaledSubImage<unsigned char>* mask) const;

    // As matchSpatially, but each query meets only the candidates whose keypoint rotation since
    // the query was recorded, (query orientation - feature angle), agrees with the camera's roll
    // change, (query camera roll - keyframe camera roll), within 30 degrees for queries of
    // levels 0 and 1 (levels above keep every candidate). A point without queries is not
    // found; the second attempt ignores orientation.
    void matchSpatiallyWithOutlierRemoval(int* levelCounts, const KeyFrame& kf, const TrackingPoints& points,
                                          bool useAllDescriptors, int radius, int maxDistance, float maxRatio,
                                          bool radiusAdditive, bool exclusive,
                                          const ScaledSubImage<unsigned char>* mask) const;

    // For each query, the indices of up to k points within `radius` of (query + offset),
    // nearest first, of equal distances the earlier point first; radius 0 or below means no
    // limit. k <= 0 gives empty lists.
    CandidateSets calcKNearestNeighbours(const Points2& queries, const Points2& points, int k, float radius,
                                         TooN::Vector<2, float> offset) const;
    // The same into `out`, which is replaced; the lists it holds are reused, so a caller that
    // keeps it from frame to frame allocates nothing once it has grown.
    void calcKNearestNeighbours(const Points2& queries, const Points2& points, int k, float radius,
                                TooN::Vector<2, float> offset, CandidateSets& out) const;

    // For each query row i, the nearest training row among candidates[i] (every row when
    // `candidates` is empty; no row when it has no set for i), appended to `out` as
    // (i, row, distance) when maxDistance > distance and maxRatio > distance / second nearest.
    // Rows are descriptors of the layer's width; training rows past the layer are skipped.
    void candidateMatch(const Layer<unsigned char>& query, const Layer<unsigned char>& train, std::vector<Match>& out,
                        float maxDistance, float maxRatio, const CandidateSets& candidates) const;
    // The same for the query rows listed in queryRows (all rows when it is empty), the i-th
    // listed row meeting candidates[i]; queryIdx is the row. Rows past the query layer are
    // skipped.
    void candidateMatch(const Layer<unsigned char>& query, const Layer<unsigned char>& train, float maxDistance,
                        float maxRatio, std::vector<Match>& out, const CandidateSets& candidates,
                        const std::vector<int>& queryRows) const;
    // Against feature points, the sets holding positions in `train` (positions past it and
    // empty pointers skipped); acceptance is inclusive, maxDistance >= distance and
    // maxRatio >= distance / second nearest, and the match's ratio holds that quotient.
    void candidateMatch(const Layer<unsigned char>& query, const FeaturePoints& train, std::vector<Match>& out,
                        float maxDistance, float maxRatio, const CandidateSets& candidates) const;
};

}  // namespace keldra
