#pragma once

#include <TooN/se3.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace keldra {

class TrackingPoint;

// What a pose estimate says about its points, filled by EstimatorInterface::evaluateResult. A
// value record: callers copy it into their lists of candidates. Squared errors are in pixels^2,
// divided by the pyramid-level scale factors when the estimator used them.
struct PoseResult {
    // The value of a mean over no point.
    static constexpr float kNoError = std::numeric_limits<float>::max();

    std::int32_t inlierCount = 0;
    // inlierCount over every point passed, found or not.
    double inlierRatio = 0.0;
    float inlierError = kNoError;   // mean squared error of the inliers
    float meanError = kNoError;     // of every found point with an error
    float outlierError = kNoError;  // of the outliers with an error
    // Final cost of the least-squares run (the bundle adjuster's estimate only).
    float finalCost = kNoError;
    // One point per inlier, carrying only its `worldPos` and `isInlier`; none when the caller
    // does not keep them (`keepInliers` false: a caller that only reads the counts).
    std::vector<std::shared_ptr<TrackingPoint>> inliers;
    bool keepInliers = true;
    // Inlier points of earlier evaluations that no one else held, refilled by the next one instead
    // of new points: a result kept from frame to frame makes no new points once warm.
    std::vector<std::shared_ptr<TrackingPoint>> spareInliers;
    // Not written by the estimators: where callers keep the pose the result belongs to.
    TooN::SE3<float> pose;
    // Inlier threshold of the run (the bundle adjuster's: 1.2 lossSigma); 0 otherwise.
    float threshold = 0.0f;
};

}  // namespace keldra
