/*
 * Reprojection terms for the object's feature points. initialize stores the camera and a starting
 * pose, setCurrentFrame stores the frame's points, and updateState stores the pose and, with
 * reselection, rebuilds the active list. The active list is what the overloads without a point
 * list work on. evaluateResidualsAndJacobians produces the residuals and errors; calculateSigma
 * turns those errors into a robust scale; calculateCostAndWeight turns the residuals into cost and
 * weights; and recalculateInliersAndCost uses the errors and scale to mark each active point's
 * `isInlier`. Without a reselecting updateState, the active list stays empty or stale.
 */
#include "engine/object_tracking/FeaturePointTerms.h"

#include "engine/map/SDTrackingPoint.h"
#include "engine/object_tracking/OptimizerPose.h"
#include "engine/object_tracking/PinholeIncrementRows.h"
#include "engine/optimization/LossFunction.h"
#include "engine/optimization/RobustScale.h"

#include <TooN/so3.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace keldra {

namespace {

// What a point behind the camera, or one that cannot be projected, contributes: large enough
// to be an outlier under any scale, finite so that no sum turns into NaN.
constexpr float kFeatureBehindResidual = 100000.0f;
// Equals the squared norm of the two fallback residuals (100000^2 + 100000^2 = 2e10), so error and
// residuals describe the same point.
constexpr float kFeatureBehindError = 2e10f;

// 1 / 2^level, the factor from level-0 pixels to the pixels of the point's pyramid level. Levels
// beyond +-1024 give 0 or infinity all the same; bounding them keeps the negation defined.
float featureLevelScale(const SDTrackingPoint& point) {
    // Example: level 2 gives 2^-2 = 0.25, so a 4-pixel offset at level 0 counts as 1 pixel at that
    // level; level -1 gives 2.
    const int level = std::clamp(point.sceneLevel.load(), -1024, 1024);
    return static_cast<float>(std::ldexp(1.0, -level));
}

bool isFiniteVector3(const TooN::Vector<3, float>& v) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

}  // namespace

FeaturePointTerms::FeaturePointTerms() = default;

FeaturePointTerms::~FeaturePointTerms() = default;

void FeaturePointTerms::initialize(const CameraModel_<float>& camera, const TooN::SE3<float>& pose) {
    _camera = camera;
    _pose = withOrthonormalRotation(pose);
}

void FeaturePointTerms::setCurrentFrame(const PointList& points) { _points = points; }

void FeaturePointTerms::updateState(const TooN::SE3<float>& pose, const StateOptions* options) {
    const FeatureStateOptions& featureOptions = stateOptionsAs<FeatureStateOptions>(options, "FeaturePointTerms");
    // Stored as given; unlike initialize, this path does not re-orthonormalise the rotation.
    _pose = pose;
    // Without reselection the previous active list is kept, even when setCurrentFrame has since
    // replaced `_points`.
    if (!featureOptions.reselectPoints) {
        return;
    }
    _activePoints.clear();
    for (const std::shared_ptr<SDTrackingPoint>& point : _points) {
        // Null entries are skipped. The level test is `<= 1`, so negative levels also pass with
        // lowLevelsOnly.
        if (point && point->found && (!featureOptions.lowLevelsOnly || point->sceneLevel.load() <= 1)) {
            _activePoints.push_back(point);
        }
    }
}

bool FeaturePointTerms::evaluateResidualsAndJacobians(std::vector<float>& residuals,
                                                      std::vector<TooN::Vector<6, float>>& jacobians,
                                                      std::vector<float>& pointErrors) const {
    // The list overload takes the Jacobians before the residuals; this call forwards them in that
    // order.
    return evaluateResidualsAndJacobians(_activePoints, jacobians, residuals, pointErrors, true);
}

bool FeaturePointTerms::evaluateResidualsAndJacobians(const PointList& points,
                                                      std::vector<TooN::Vector<6, float>>& jacobians,
                                                      std::vector<float>& residuals, std::vector<float>& pointErrors,
                                                      bool withJacobians) const {
    const std::size_t n = points.size();
    // All sizes are checked before the first write, so a false return leaves every vector as it
    // was; larger vectors are fine.
    if (residuals.size() < 2 * n || pointErrors.size() < n || (withJacobians && jacobians.size() < 2 * n)) {
        return false;
    }
    const float fx = _camera.focalLength[0];
    const float fy = _camera.focalLength[1];
    for (std::size_t i = 0; i < n; ++i) {
        const SDTrackingPoint& point = *points[i];
        const TooN::Vector<3, float> camera = _pose * point.worldPos;
        const float x = camera[0];
        const float y = camera[1];
        const float z = camera[2];
        // The `!(z > 0)` form also rejects a NaN depth, which `z <= 0` would let through.
        if (!(z > 0.0f) || !isFiniteVector3(camera) || !std::isfinite(point.pixFound[0]) ||
            !std::isfinite(point.pixFound[1])) {
            residuals[2 * i] = kFeatureBehindResidual;
            residuals[2 * i + 1] = kFeatureBehindResidual;
            pointErrors[i] = kFeatureBehindError;
            if (withJacobians) {
                jacobians[2 * i] = TooN::Zeros;
                jacobians[2 * i + 1] = TooN::Zeros;
            }
            continue;
        }
        TooN::Vector<2, float> modelled;
        // Projects the normalised image point (x/z, y/z) through the camera model into level-0
        // pixels.
        _camera.projectPt(TooN::makeVector(x / z, y / z), modelled);
        const float s = featureLevelScale(point);
        // Example: pixFound (105, 50), modelled (101, 50), level 1: s = 0.5, residuals (2, 0),
        // error 4.
        const float rx = (point.pixFound[0] - modelled[0]) * s;
        const float ry = (point.pixFound[1] - modelled[1]) * s;
        residuals[2 * i] = rx;
        residuals[2 * i + 1] = ry;
        pointErrors[i] = rx * rx + ry * ry;
        if (withJacobians) {
            // The rows are scaled by the same s as the residuals, so each row matches its
            // residual's units.
            pinholeIncrementRows(camera, fx, fy, jacobians[2 * i], jacobians[2 * i + 1]);
            jacobians[2 * i] *= s;
            jacobians[2 * i + 1] *= s;
        }
    }
    return true;
}

float FeaturePointTerms::calculateSigma(EstimatorType type, float factor, const std::vector<float>& pointErrors) const {
    if (pointErrors.empty()) {
        return 1.0f;
    }
    // assign reuses the scratch list's capacity, so this allocates nothing once warm.
    _sigmaScratch.assign(pointErrors.begin(), pointErrors.end());
    return calculateSigmaForLossFunction(type, _sigmaScratch, factor);
}

float FeaturePointTerms::calculateCostAndWeight(EstimatorType type, const std::vector<float>& residuals,
                                                float squaredScale, std::vector<float>& weights) const {
    return calculateCostAndWeight(_activePoints, type, residuals, squaredScale, weights);
}

float FeaturePointTerms::calculateCostAndWeight(const PointList& points, EstimatorType type,
                                                const std::vector<float>& residuals, float squaredScale,
                                                std::vector<float>& weights) const {
    const float b = usableSquaredScale(squaredScale);
    // Only complete residual pairs count: 5 residuals and 4 points give n = 2.
    const std::size_t n = std::min(points.size(), residuals.size() / 2);
    float sum = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        const float rx = residuals[2 * i];
        const float ry = residuals[2 * i + 1];
        const float s = featureLevelScale(*points[i]);
        const float s2 = s * s;
        // The loss sees the squared norm of the level-scaled residuals. Its value and weight are
        // then multiplied by s^2 again; at level 1 that factor is 0.25.
        const LossFunction loss = LossFunction::evaluate(type, rx * rx + ry * ry, b);
        sum += loss.value * s2;
        const float weight = loss.weight * s2;
        for (std::size_t k = 2 * i; k < 2 * i + 2 && k < weights.size(); ++k) {
            weights[k] = weight;
        }
    }
    return 0.5f * sum;
}

void FeaturePointTerms::recalculateInliersAndCost(const std::vector<float>& pointErrors, float sigma) {
    const float sigma2 = sigma * sigma;
    float cost = 0.0f;
    std::int32_t count = 0;
    for (std::size_t i = 0; i < _activePoints.size(); ++i) {
        // A NaN error fails the comparison, so it is never an inlier.
        const bool inlier = i < pointErrors.size() && sigma2 > pointErrors[i];
        _activePoints[i]->isInlier.store(inlier);
        if (inlier) {
            cost += pointErrors[i];
            ++count;
        }
    }
    // Both totals are replaced on every call rather than accumulated.
    _inlierCost = cost;
    _inlierCount = count;
}

}  // namespace keldra
