#pragma once

#include "engine/camera/CameraModel.h"
#include "engine/object_tracking/VerdaneInterface.h"

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace keldra {

class SDTrackingPoint;

// Options of FeaturePointTerms::updateState.
struct FeatureStateOptions : VerdaneInterface::StateOptions {
    FeatureStateOptions() = default;
    FeatureStateOptions(bool lowLevelsOnly, bool reselectPoints)
        : lowLevelsOnly(lowLevelsOnly), reselectPoints(reselectPoints) {}

    bool lowLevelsOnly = false;   // select only points found at pyramid levels 0 and 1
    bool reselectPoints = false;  // rebuild the active list from the frame's points
};

// The feature part of the object tracker's pose optimisation: the reprojection errors of the
// object's SLAM tracking points found in the current frame, two residuals per point (measured
// minus modelled, in pixels of the point's pyramid level), their Jacobian rows for a pose
// increment applied on the left, their robust cost and weights, a robust scale of the errors,
// and the inlier count.
//
// Runs on the object tracker's thread; the points are shared with the tracker, and the only
// field this term writes, `isInlier`, is atomic. The const operations share one scratch list
// (the scale estimate's copy of the errors), so one object serves one thread at a time.
class FeaturePointTerms : public VerdaneInterface {
public:
    using PointList = std::vector<std::shared_ptr<SDTrackingPoint>>;

    FeaturePointTerms();
    ~FeaturePointTerms() override;

    // Copies the camera; the pose's rotation is re-orthonormalised.
    void initialize(const CameraModel_<float>& camera, const TooN::SE3<float>& pose);
    // The frame's points; the active list stays as it was until the next re-selection.
    void setCurrentFrame(const PointList& points);
    // The frame's camera, the pose kept.
    void setCamera(const CameraModel_<float>& camera) { _camera = camera; }

    // Stores the pose. With `reselectPoints` the active list becomes, in frame order, every point
    // whose `found` is set (of `sceneLevel` at most 1 with `lowLevelsOnly`). `options` must be a
    // FeatureStateOptions: anything else throws std::invalid_argument before anything changes.
    void updateState(const TooN::SE3<float>& pose, const StateOptions* options) override;

    // The active list at the stored pose, with Jacobians.
    bool evaluateResidualsAndJacobians(std::vector<float>& residuals, std::vector<TooN::Vector<6, float>>& jacobians,
                                       std::vector<float>& pointErrors) const override;
    // Point i of `points` gives residuals 2i and 2i + 1 (with a Jacobian row each when
    // `withJacobians`) and point error i. A point behind the camera plane (z <= 0), or with a
    // position or measurement that is not finite, gets residuals 100000, error 2e10 and zero
    // rows. False, with nothing written, when a vector holds fewer than 2n, 2n (with Jacobians),
    // n entries. Allocates nothing.
    bool evaluateResidualsAndJacobians(const PointList& points, std::vector<TooN::Vector<6, float>>& jacobians,
                                       std::vector<float>& residuals, std::vector<float>& pointErrors,
                                       bool withJacobians) const;

    // Robust scale of the errors, computed on a copy so that `pointErrors` keeps its order;
    // 1 for no errors.
    float calculateSigma(EstimatorType type, float factor, const std::vector<float>& pointErrors) const override;

    // The active list's robust cost at squared scale `squaredScale`.
    float calculateCostAndWeight(EstimatorType type, const std::vector<float>& residuals, float squaredScale,
                                 std::vector<float>& weights) const override;
    // Per point with both residuals in `residuals`: e their squared norm and s = 1 / 2^sceneLevel;
    // the point adds rho(e) s^2 to the sum and its residuals weigh w(e) s^2 (the losses of
    // LossFunction). Returns half the sum. Writes only the weights that `weights` holds.
    float calculateCostAndWeight(const PointList& points, EstimatorType type, const std::vector<float>& residuals,
                                 float squaredScale, std::vector<float>& weights) const;

    // Active point i is an inlier when sigma^2 > pointErrors[i] (a point without an error is
    // not); sets its `isInlier` and keeps the inliers' count and summed errors.
    void recalculateInliersAndCost(const std::vector<float>& pointErrors, float sigma);

    const PointList& points() const { return _points; }
    const PointList& activePoints() const { return _activePoints; }
    std::int32_t getNumberOfPoints() const { return static_cast<std::int32_t>(_points.size()); }
    std::int32_t getNumberOfSelectedPoints() const { return static_cast<std::int32_t>(_activePoints.size()); }
    std::int32_t getInlierCount() const { return _inlierCount; }
    float getInlierCost() const { return _inlierCost; }
    const TooN::SE3<float>& pose() const { return _pose; }

private:
    PointList _points;
    PointList _activePoints;
    CameraModel_<float> _camera;
    TooN::SE3<float> _pose;
    float _inlierCost = 0.0f;
    std::int32_t _inlierCount = 0;
    // The scale estimate's copy of the errors, kept for its capacity.
    mutable std::vector<float> _sigmaScratch;
};

}  // namespace keldra
