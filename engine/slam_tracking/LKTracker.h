#pragma once

#include "engine/map/KeyFrame.h"
#include "engine/map/SDTrackingPoint.h"
#include "engine/slam_tracking/LKConfiguration.h"
#include "engine/slam_tracking/LKVerificationConfiguration.h"

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <memory>
#include <vector>

namespace keldra {

// Moves tracking points from the previous camera frame to the current one by pyramidal
// Lucas-Kanade tracking (TrackingPoint::calcPositionKLT per level), optionally after estimating
// the global shift between the frames, and afterwards checks the tracked points against small
// patches cut when they were last found by descriptor matching. The SLAM and object trackers call
// it once per frame on the points found in the previous frame.
//
// Pyramid levels 0 to 3 only: a point whose level lies outside them, or outside either
// keyframe's pyramid, is left alone. Per-level counters are int arrays of four entries (or null
// for none): tracking adds one at each tracked point's level, verification takes one off at each
// rejected point's level.
//
// No state of its own. Its scratch (gradient windows when the previous keyframe carries no
// gradient images, the verification window) is kept per thread, grown for larger frames or
// windows: once warm a frame allocates nothing, and trackers on different threads may call it
// at the same time on different points.
class LKTracker {
public:
    using PointList = std::vector<std::shared_ptr<SDTrackingPoint>>;

    // Tracks every point whose `found` is set from its `pixFound` in `previous` into `current`:
    // from a start level down to the finest level that succeeds (chosen from the change of
    // viewing distance since the point's reference measurement, or the point's scene level
    // alone), each level starting from the result of the level above plus the global shift.
    // A tracked point gets `pixFound` (level 0), `sceneLevel` of the finest level reached and
    // `isKLTTracked`; a lost one `pixFound` (-1, -1) and its flags cleared. Always true.
    bool trackPointsByLK(int* counters, const PointList& points, const KeyFrame& previous, const KeyFrame& current,
                         const TooN::SE3<float>& pose, const LKConfiguration& config);

    // The shift of the whole image between the frames, level-0 pixels, from the correlation of
    // up to 50 level-3 samples at the points' previous positions; (0, 0) with fewer than 25
    // points or samples, for a shift of at most 8 level-3 pixels, and for one the correlation
    // does not support well enough.
    TooN::Vector<2, float> calculateTargetOffset(const PointList& points, const KeyFrame& previous,
                                                 const KeyFrame& current);

    // Cuts a size x size patch around each point that descriptor matching found in this frame
    // (an inlier not tracked by KLT), on the point's scene level of `keyFrame`, and records the
    // pose, level and camera centre it was seen from. A patch that would leave the level image
    // is not cut and the old one kept.
    void createKLTVerificationPatches(const PointList& points, const KeyFrame& keyFrame, const TooN::SE3<float>& pose,
                                      int size);

    // Checks each found point that has a patch: the current level image, warped into the
    // patch's view through the plane of the point (along its normal, or facing the patch's
    // camera), must be completely inside the image and correlate with the patch within the
    // search margin at least `minCorrelation`. A rejected point loses `isKLTTracked`, `found`
    // and `isInlier`.
    void verifyKLTPoints(int* counters, const PointList& points, const KeyFrame& keyFrame, const TooN::SE3<float>& pose,
                         const LKVerificationConfiguration& config);
};

}  // namespace keldra
