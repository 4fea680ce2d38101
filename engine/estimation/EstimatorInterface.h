#pragma once

#include "engine/estimation/PoseResult.h"
#include "engine/optimization/EstimatorType.h"

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace keldra {

class KeyFrame;
class TrackingPoint;

// A camera pose refined from tracking points: 3-D points (`worldPos`) with a measured position
// (`pixFound`) in the current keyframe. Trackers and initialisers hold one estimator through this
// base and call estimatePose once per frame or candidate, then read the PoseResult.
//
// The points are the caller's and carry the per-call state: an estimate reads `found`,
// `pixFound`, `worldPos`, `sceneLevel` and `lossScale`, may write `pixProjected`, `projPt`,
// `jacobian`, `covError`, `normCovError` and `isInlier`, and clears `found` of every outlier so
// that it drops out of later work. Entries are never null. One thread per estimator and its
// points; the bundle adjuster's abort is the one exception (see there).
class EstimatorInterface {
public:
    EstimatorInterface(const EstimatorInterface&) = delete;
    EstimatorInterface& operator=(const EstimatorInterface&) = delete;
    virtual ~EstimatorInterface();

    // Refines `pose` (world to camera) in place from the found points and fills `result` by
    // evaluateResult; what the returned value means is the estimator's.
    virtual bool estimatePose(const KeyFrame& keyframe, const std::vector<TrackingPoint*>& points,
                              TooN::SE3<float>& pose, PoseResult& result) = 0;
    // Ignored here: an estimator that can do without its own inlier decisions overrides it.
    virtual void setUseAdaptiveSigma(bool enabled);
    // Sets `scaleFactorsEnabled`; estimatePose sets it back to true, so false holds for one
    // estimate.
    virtual void useScaleFactors(bool enabled);
    // Sizes the working storage that estimates keep from call to call for lists of up to `count`
    // points, so that a list larger than any before (up to `count`) allocates nothing. Nothing
    // here: an estimator with such storage overrides it.
    virtual void reservePoints(std::size_t count);

    // Classifies the points under `pose` and fills `result` from scratch (`pose` excepted). A found
    // point is projected through `pose` and the keyframe's camera; its squared error e is the
    // squared distance to `pixFound`, each axis divided by the scale factor of its level
    // `sceneLevel` while `scaleFactorsEnabled`. It is an inlier when `adaptiveSigma` is set and the
    // estimator flagged it (`isInlier`), or when it is clear and e <= squaredErrorThreshold; a point
    // at or behind the camera, or with an error that is not finite, is an outlier whose error
    // enters no mean. Outliers get `isInlier` and `found` cleared, inliers `isInlier` set and a
    // copy in `result.inliers`; points not found get `isInlier` cleared and count only in
    // `inlierRatio`. A mean over no point keeps PoseResult::kNoError. False when no point is found.
    bool evaluateResult(const KeyFrame& keyframe, const std::vector<TrackingPoint*>& points,
                        const TooN::SE3<float>& pose, PoseResult& result) const;

    // Inliers are the points the estimator flagged itself (`isInlier`) rather than those within
    // squaredErrorThreshold.
    bool adaptiveSigma;
    double squaredErrorThreshold = 9.0;  // pixels^2
    // Errors are divided by the scale factors of the point's pyramid level.
    bool scaleFactorsEnabled = true;
    std::int32_t iterationCount = 50;
    EstimatorType estimatorType;
    // Sigma of the least-squares solver's robust loss (the bundle adjuster's).
    double lossSigma = 0.0;

protected:
    EstimatorInterface(bool adaptiveSigma, EstimatorType estimatorType);

    // (sx, sy) of the keyframe's pyramid level: each axis of a point's error is divided by it while
    // `scaleFactorsEnabled`, and (1, 1) otherwise. A level outside the pyramid, or one without
    // positive finite factors (a pyramid never built), also gives (1, 1).
    TooN::Vector<2, float> levelScaleFactors(const KeyFrame& keyframe, std::int32_t level) const;
};

}  // namespace keldra
