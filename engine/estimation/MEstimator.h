#pragma once

#include "engine/estimation/EstimatorInterface.h"

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <vector>

namespace keldra {

// Pose estimator by iteratively reweighted Gauss-Newton steps on 6 x 6 normal equations, built on
// the stack. Inliers are its own decisions: adaptiveSigma is set at construction, and
// setUseAdaptiveSigma leaves it so. By default Tukey weights, 50 iterations, squared error
// threshold 9.
//
// Steps are pose increments d = (translation, rotation) applied from the left, exp(d) * pose, the
// increment the points' `jacobian` is taken by. A warm estimate into a result kept from call to
// call allocates nothing.
class MEstimator : public EstimatorInterface {
public:
    MEstimator();

    // computePose with `iterationCount` iterations, then evaluateResult; sets `scaleFactorsEnabled`
    // back to true. Always true: an estimate without found points leaves the pose as it was and
    // the result reset.
    bool estimatePose(const KeyFrame& keyframe, const std::vector<TrackingPoint*>& points, TooN::SE3<float>& pose,
                      PoseResult& result) override;
    void reservePoints(std::size_t count) override;

    // Squared robust scale s^2 of squared errors (calculateSquaredRobustScale): the upper median
    // scaled for Huber, Cauchy and Tukey (the list is left sorted), the mean for every other type.
    static double calculateSigma(std::vector<double>& squaredErrors, EstimatorType type);
    // Weight of squared error e at squared scale s2 (calculateRobustWeight): Huber, Cauchy and
    // Tukey weights, 1 for every other type.
    static double calculateWeight(double squaredError, double squaredScale, EstimatorType type);

    // One weighted step from the points' current projections and Jacobians. It takes the found
    // points that their last projectPoint saw (`isVisible`): their errors (`pixFound` -
    // `pixProjected`, each axis divided by the level's scale factor while `scaleFactorsEnabled`)
    // go to `covError` and `normCovError`. With `squaredScale` 0 the scale is estimated from those
    // errors. The weights are those of `estimatorType` for Cauchy and Tukey and Huber's for every
    // other type (the scale too). Bit j of `inlierMask` and `isInlier` of point j say whether the
    // point weighed in; the mask grows to the number of points. The step solves
    // (100 I + sum w J^T J) d = sum w J^T r, the prior keeping it small where the points say
    // little, the sums taken in single precision point by point; zero without points or at a zero
    // scale.
    TooN::Vector<6, float> updatePose(const KeyFrame& keyframe, const std::vector<TrackingPoint*>& points,
                                      std::vector<bool>& inlierMask, double squaredScale);

    // `iterations` steps from `pose`, updated in place: each projects the found points and takes
    // their Jacobians, then steps with the scale estimated afresh (the first six) or fixed at 8
    // (pixels^2, the rest). A point that does not project into the image sits that step out.
    // Plain points project as projectPoint does, through the camera taken apart once per call;
    // points of derived types by their own projectPoint.
    void computePose(const KeyFrame& keyframe, const std::vector<TrackingPoint*>& points,
                     std::vector<bool>& inlierMask, TooN::SE3<float>& pose, int iterations);

private:
    // An axis's scale factor (levelScaleFactors) and, where multiplying by it divides exactly (a
    // power of two, as pyramid levels have), its reciprocal; else 0 and the error divides.
    struct AxisScale {
        float factor;
        float reciprocal;
    };
    struct LevelScale {
        AxisScale x;
        AxisScale y;
    };

    // Each point's level scale, in `levelScales_`.
    void takeLevelScales(const KeyFrame& keyframe, const std::vector<TrackingPoint*>& points);
    // updatePose with the points' factors taken.
    TooN::Vector<6, float> step(const std::vector<TrackingPoint*>& points, std::vector<bool>& inlierMask,
                                double squaredScale);

    // Working storage kept from call to call, so that warm estimates do not allocate.
    std::vector<double> squaredErrors_;
    std::vector<bool> inlierMask_;
    std::vector<LevelScale> levelScales_;
    std::vector<bool> ownProjection_;
};

}  // namespace keldra
