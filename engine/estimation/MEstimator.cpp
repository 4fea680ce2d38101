#include "engine/estimation/MEstimator.h"

#include "engine/camera/CameraModel.h"
#include "engine/map/KeyFrame.h"
#include "engine/optimization/RobustScale.h"
#include "engine/tracking_point/PointProjection.h"
#include "engine/tracking_point/TrackingPoint.h"

#include <TooN/wls.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <typeinfo>

namespace keldra {

namespace {

// The steps weigh every type but Cauchy and Tukey as Huber, scale included.
EstimatorType stepType(EstimatorType type) {
    return type == EstimatorType::Cauchy || type == EstimatorType::Tukey ? type : EstimatorType::Huber;
}

// The first steps estimate the scale from the errors; later ones keep this one (pixels^2), so that
// the last inlier decisions do not follow a scale that shrinks with the errors.
constexpr int kEstimatedScaleSteps = 6;
constexpr double kFixedSquaredScale = 8.0;

// x / factor: a power of two's reciprocal is exact, and so is multiplying by it.
template <typename AxisScale>
float divided(float x, const AxisScale& scale) {
    return scale.reciprocal != 0.0f ? x * scale.reciprocal : x / scale.factor;
}

// Four single-precision values, added and multiplied lane by lane.
typedef float FloatQuad __attribute__((vector_size(16)));

// A step's weighted normal equations w J^T J and w m J, summed in single precision measurement
// after measurement, four entries an instruction: a row's columns 0-3 and 4-7 (rows 0 and 1),
// 2-5 (rows 2 and 3) or 4-7 (rows 4 and 5; columns 6 and 7 sum zeros), so that each row's upper
// part is covered once; entries below the diagonal are summed as well and never read. Solved by
// TooN's WLS, which sums the same measurements with each product in double precision: the steps
// differ from its steps in the last bits.
class NormalEquations {
public:
    // The prior of 100 on every parameter.
    NormalEquations() {
        const FloatQuad zero = {0.0f, 0.0f, 0.0f, 0.0f};
        _row0Low = FloatQuad{kPrior, 0.0f, 0.0f, 0.0f};
        _row0High = zero;
        _row1Low = FloatQuad{0.0f, kPrior, 0.0f, 0.0f};
        _row1High = zero;
        _row2 = FloatQuad{kPrior, 0.0f, 0.0f, 0.0f};
        _row3 = FloatQuad{0.0f, kPrior, 0.0f, 0.0f};
        _row4 = FloatQuad{kPrior, 0.0f, 0.0f, 0.0f};
        _row5 = FloatQuad{0.0f, kPrior, 0.0f, 0.0f};
        _vectorLow = zero;
        _vectorHigh = zero;
    }

    // One measurement m with Jacobian row `jacobian` / `factor` and weight w.
    template <typename AxisScale>
    void add(float m, const TooN::Vector<6, float>& jacobian, const AxisScale& scale, float w) {
        float value[6];
        for (int c = 0; c < 6; ++c) {
            value[c] = divided(jacobian[c], scale);
        }
        const FloatQuad low = {value[0], value[1], value[2], value[3]};
        const FloatQuad high = {value[4], value[5], 0.0f, 0.0f};
        const FloatQuad middle = {value[2], value[3], value[4], value[5]};
        const FloatQuad weightedLow = w * low;
        const FloatQuad weightedHigh = w * high;
        _vectorLow += m * weightedLow;
        _vectorHigh += m * weightedHigh;
        _row0Low += weightedLow[0] * low;
        _row0High += weightedLow[0] * high;
        _row1Low += weightedLow[1] * low;
        _row1High += weightedLow[1] * high;
        _row2 += weightedLow[2] * middle;
        _row3 += weightedLow[3] * middle;
        _row4 += weightedHigh[0] * high;
        _row5 += weightedHigh[1] * high;
    }

    // The step: the sums solved.
    TooN::Vector<6, float> solve() const {
        TooN::WLS<6, float> system;
        TooN::Matrix<6, 6, float>& C = system.get_C_inv();
        TooN::Vector<6, float>& vector = system.get_vector();
        const auto row = [&C](int r, int first, const FloatQuad& sums) {
            for (int i = 0; i < 4 && first + i < 6; ++i) {
                if (first + i >= r) {
                    C(r, first + i) = sums[i];
                }
            }
        };
        row(0, 0, _row0Low);
        row(0, 4, _row0High);
        row(1, 0, _row1Low);
        row(1, 4, _row1High);
        row(2, 2, _row2);
        row(3, 2, _row3);
        row(4, 4, _row4);
        row(5, 4, _row5);
        for (int i = 0; i < 4; ++i) {
            vector[i] = _vectorLow[i];
        }
        vector[4] = _vectorHigh[0];
        vector[5] = _vectorHigh[1];
        system.compute();
        return system.get_mu();
    }

private:
    static constexpr float kPrior = 100.0f;

    FloatQuad _row0Low;
    FloatQuad _row0High;
    FloatQuad _row1Low;
    FloatQuad _row1High;
    FloatQuad _row2;
    FloatQuad _row3;
    FloatQuad _row4;
    FloatQuad _row5;
    FloatQuad _vectorLow;
    FloatQuad _vectorHigh;
};

}  // namespace

MEstimator::MEstimator() : EstimatorInterface(true, EstimatorType::Tukey) {}

void MEstimator::reservePoints(std::size_t count) {
    squaredErrors_.reserve(count);
    inlierMask_.reserve(count);
    levelScales_.reserve(count);
    ownProjection_.reserve(count);
}

double MEstimator::calculateSigma(std::vector<double>& squaredErrors, EstimatorType type) {
    return calculateSquaredRobustScale(squaredErrors, type);
}

double MEstimator::calculateWeight(double squaredError, double squaredScale, EstimatorType type) {
    return calculateRobustWeight(squaredError, squaredScale, type);
}

TooN::Vector<6, float> MEstimator::updatePose(const KeyFrame& keyframe, const std::vector<TrackingPoint*>& points,
                                              std::vector<bool>& inlierMask, double squaredScale) {
    takeLevelScales(keyframe, points);
    return step(points, inlierMask, squaredScale);
}

void MEstimator::takeLevelScales(const KeyFrame& keyframe, const std::vector<TrackingPoint*>& points) {
    const auto axisScale = [](float factor) {
        int exponent = 0;
        const float reciprocal = 1.0f / factor;
        const bool exact = std::frexp(factor, &exponent) == 0.5f && std::isnormal(factor) && std::isnormal(reciprocal);
        return AxisScale{factor, exact ? reciprocal : 0.0f};
    };
    levelScales_.resize(points.size());
    for (std::size_t j = 0; j < points.size(); ++j) {
        const TooN::Vector<2, float> factors = levelScaleFactors(keyframe, points[j]->sceneLevel);
        levelScales_[j] = LevelScale{axisScale(factors[0]), axisScale(factors[1])};
    }
}

TooN::Vector<6, float> MEstimator::step(const std::vector<TrackingPoint*>& points, std::vector<bool>& inlierMask,
                                        double squaredScale) {
    const EstimatorType type = stepType(estimatorType);
    squaredErrors_.clear();
    for (std::size_t j = 0; j < points.size(); ++j) {
        TrackingPoint& point = *points[j];
        if (!point.found || !point.isVisible) {
            continue;
        }
        const LevelScale& scale = levelScales_[j];
        point.covError[0] = divided(point.pixFound[0] - point.pixProjected[0], scale.x);
        point.covError[1] = divided(point.pixFound[1] - point.pixProjected[1], scale.y);
        const float e = point.covError * point.covError;
        point.normCovError = std::sqrt(static_cast<double>(e));
        squaredErrors_.push_back(static_cast<double>(e));
    }
    const TooN::Vector<6, float> noStep = TooN::Zeros;
    if (squaredScale == 0.0) {
        if (squaredErrors_.empty()) {
            return noStep;
        }
        squaredScale = calculateSigma(squaredErrors_, type);
    }
    if (squaredScale == 0.0) {
        return noStep;
    }

    if (inlierMask.size() < points.size()) {
        inlierMask.resize(points.size(), false);
    }
    NormalEquations sums;
    for (std::size_t j = 0; j < points.size(); ++j) {
        TrackingPoint& point = *points[j];
        double weight = 0.0;
        if (point.found && point.isVisible) {
            weight = calculateRobustWeight(static_cast<double>(point.covError * point.covError), squaredScale, type);
        }
        const bool used = weight != 0.0;
        inlierMask[j] = used;
        // Other threads read the flag as a hint while this one writes it: an atomic store is
        // a locked exchange, paid only when the decision changes, rarely after the first steps.
        if (point.isInlier.load(std::memory_order_relaxed) != used) {
            point.isInlier = used;
        }
        if (!used) {
            continue;
        }
        const LevelScale& scale = levelScales_[j];
        const float w = static_cast<float>(weight);
        sums.add(point.covError[0], point.jacobian[0], scale.x, w);
        sums.add(point.covError[1], point.jacobian[1], scale.y, w);
    }
    return sums.solve();
}

void MEstimator::computePose(const KeyFrame& keyframe, const std::vector<TrackingPoint*>& points,
                             std::vector<bool>& inlierMask, TooN::SE3<float>& pose, int iterations) {
    const CameraModel_<float>& camera = keyframe->cameraModel;
    inlierMask.resize(points.size(), false);
    takeLevelScales(keyframe, points);
    // Plain points are projected here, through the camera taken apart once; a point of another
    // type may project in its own way and is asked to.
    ownProjection_.resize(points.size());
    for (std::size_t j = 0; j < points.size(); ++j) {
        const TrackingPoint& point = *points[j];
        ownProjection_[j] = typeid(point) != typeid(TrackingPoint);
    }
    const PointProjection projection(camera);
    projection.withLens([&](const auto& lens) {
        // A failed projection leaves `isVisible` clear, which keeps the point out of the step:
        // its projection or its lens derivatives would be those of an earlier pose.
        const auto project = [&](TrackingPoint& point, std::size_t j) {
            const bool visible =
                ownProjection_[j] ? point.projectPoint(pose, camera) : PointProjection::project(lens, pose, point);
            if (visible) {
                PointProjection::differentiate(point);
            }
        };
        for (int i = 0; i < iterations; ++i) {
            for (std::size_t j = 0; j < points.size(); ++j) {
                if (points[j]->found) {
                    project(*points[j], j);
                }
            }
            const double squaredScale = i < kEstimatedScaleSteps ? 0.0 : kFixedSquaredScale;
            const TooN::Vector<6, float> increment = step(points, inlierMask, squaredScale);
            pose = TooN::SE3<float>::exp(increment) * pose;
        }
    });
}

bool MEstimator::estimatePose(const KeyFrame& keyframe, const std::vector<TrackingPoint*>& points,
                              TooN::SE3<float>& pose, PoseResult& result) {
    inlierMask_.clear();
    computePose(keyframe, points, inlierMask_, pose, iterationCount);
    evaluateResult(keyframe, points, pose, result);
    scaleFactorsEnabled = true;
    return true;
}

}  // namespace keldra
