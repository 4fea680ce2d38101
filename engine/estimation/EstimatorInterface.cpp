/*
 * Provides the shared pose-estimator behaviour: default settings, a lookup of per-level scale
 * factors that falls back to (1, 1), and evaluateResult. evaluateResult reprojects each found
 * tracking point through a pose and classifies it as an inlier or an outlier. Along the way it
 * rewrites the points' `isInlier` and `found` flags and fills a PoseResult with counts and mean
 * errors. Inlier copies are recycled: copies held by the result alone move to `spareInliers`, and
 * spareInlier hands back a spare that no one else holds before it allocates a new one.
 */
#include "engine/estimation/EstimatorInterface.h"

#include "common/core/SoleHolder.h"

#include "engine/camera/CameraModel.h"
#include "engine/map/KeyFrame.h"
#include "engine/tracking_point/TrackingPoint.h"

#include <cmath>
#include <memory>

namespace keldra {

namespace {

// The mean of `count` errors summing to `sum`; a mean over nothing keeps the reset value.
float meanOf(double sum, std::int32_t count) {
    // Example: a sum of 6 over 3 errors gives 2.
    return count > 0 ? static_cast<float>(sum / static_cast<double>(count)) : PoseResult::kNoError;
}

// A NaN fails the comparison with zero, and an infinity fails isfinite.
bool positiveFinite(float value) { return value > 0.0f && std::isfinite(value); }

// A point for an inlier copy: a spare that no one else holds (a copied result shares its spares),
// or a new one.
std::shared_ptr<TrackingPoint> spareInlier(PoseResult& result) {
    // Spares that are still shared are popped and dropped from the list, while their other holders
    // keep them alive.
    while (!result.spareInliers.empty()) {
        std::shared_ptr<TrackingPoint> spare = std::move(result.spareInliers.back());
        result.spareInliers.pop_back();
        if (ovrix::common_code::isSoleHolder(spare)) {
            return spare;
        }
    }
    return std::make_shared<TrackingPoint>();
}

}  // namespace

EstimatorInterface::EstimatorInterface(bool adaptiveSigma, EstimatorType estimatorType)
    : adaptiveSigma(adaptiveSigma), estimatorType(estimatorType) {}

EstimatorInterface::~EstimatorInterface() = default;

void EstimatorInterface::setUseAdaptiveSigma(bool /*enabled*/) {}

void EstimatorInterface::useScaleFactors(bool enabled) { scaleFactorsEnabled = enabled; }

void EstimatorInterface::reservePoints(std::size_t) {}

// Returns (1, 1) when scale factors are disabled, when the level is outside the keyframe's levels,
// or when either factor is not a positive finite number.
TooN::Vector<2, float> EstimatorInterface::levelScaleFactors(const KeyFrame& keyframe, std::int32_t level) const {
    const std::vector<Level>& levels = keyframe->levels;
    if (!scaleFactorsEnabled || level < 0 || static_cast<std::size_t>(level) >= levels.size()) {
        return TooN::makeVector(1.0f, 1.0f);
    }
    const TooN::Vector<2, float>& factors = levels[static_cast<std::size_t>(level)].getScaleFactors();
    if (!positiveFinite(factors[0]) || !positiveFinite(factors[1])) {
        return TooN::makeVector(1.0f, 1.0f);
    }
    return factors;
}

bool EstimatorInterface::evaluateResult(const KeyFrame& keyframe, const std::vector<TrackingPoint*>& points,
                                        const TooN::SE3<float>& pose, PoseResult& result) const {
    result.inlierCount = 0;
    result.inlierRatio = 0.0;
    result.inlierError = PoseResult::kNoError;
    result.meanError = PoseResult::kNoError;
    result.outlierError = PoseResult::kNoError;
    result.finalCost = PoseResult::kNoError;
    // Copies held by the result alone are moved to the spares before the list is cleared, so the
    // next evaluation can reuse them.
    for (std::shared_ptr<TrackingPoint>& copy : result.inliers) {
        if (ovrix::common_code::isSoleHolder(copy)) {
            result.spareInliers.push_back(std::move(copy));
        }
    }
    result.inliers.clear();
    result.threshold = 0.0f;

    const CameraModel_<float>& camera = keyframe->cameraModel;
    std::int32_t found = 0;
    std::int32_t withError = 0;
    std::int32_t outliersWithError = 0;
    double inlierSum = 0.0;
    double outlierSum = 0.0;
    for (TrackingPoint* point : points) {
        // Unfound points are marked as outliers and counted nowhere.
        if (!point->found) {
            point->isInlier = false;
            continue;
        }
        ++found;
        const TooN::Vector<3, float> p = pose * point->worldPos;
        float e = 0.0f;
        bool hasError = false;
        // Behind the camera the projection is a mirror image, which says nothing.
        if (p[2] > 0.0f) {
            TooN::Vector<2, float> pixel;
            camera.projectPt(TooN::makeVector(p[0] / p[2], p[1] / p[2]), pixel);
            const TooN::Vector<2, float> factors = levelScaleFactors(keyframe, point->sceneLevel);
            // Example: a pixel error of (4, 2) at factors (2, 2) scales to (2, 1), which gives e =
            // 5.
            const float dx = std::abs(pixel[0] - point->pixFound[0]) / factors[0];
            const float dy = std::abs(pixel[1] - point->pixFound[1]) / factors[1];
            e = dx * dx + dy * dy;
            hasError = std::isfinite(e);
        }
        // With adaptiveSigma the minimiser's own inlier flag decides; otherwise the threshold
        // does. A point without a finite error is never an inlier.
        const bool inlier =
            hasError && (adaptiveSigma ? point->isInlier.load() : static_cast<double>(e) <= squaredErrorThreshold);
        if (inlier) {
            point->isInlier = true;
            if (result.keepInliers) {
                std::shared_ptr<TrackingPoint> copy = spareInlier(result);
                copy->worldPos = point->worldPos;
                copy->isInlier = true;
                result.inliers.push_back(std::move(copy));
            }
            ++result.inlierCount;
            inlierSum += e;
        } else {
            point->isInlier = false;
            // Clearing `found` keeps an outlier out of the terms of the next pose estimate.
            point->found = false;
            if (hasError) {
                ++outliersWithError;
                outlierSum += e;
            }
        }
        if (hasError) {
            ++withError;
        }
    }
    // Returns false when nothing was found, although the result has already been reset and the
    // points marked.
    if (found == 0) {
        return false;
    }
    result.inlierError = meanOf(inlierSum, result.inlierCount);
    result.meanError = meanOf(inlierSum + outlierSum, withError);
    result.outlierError = meanOf(outlierSum, outliersWithError);
    // The ratio divides by every point, unfound ones included: 8 inliers out of 10 points gives
    // 0.8.
    result.inlierRatio = static_cast<float>(result.inlierCount) / static_cast<float>(points.size());
    return true;
}

}  // namespace keldra
