#include "engine/estimation/MEstimator.h"

#include "engine/camera/CameraModel.h"
#include "engine/map/KeyFrame.h"
#include "engine/optimization/RobustScale.h"
#include "engine/tracking_point/TrackingPoint.h"

#include <TooN/wls.h>

#include <atomic>
#include <cmath>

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

// The upper triangle of the 6 x 6 normal matrix, row by row, as one list.
constexpr int kTriangle = 21;
constexpr int kTriangleRow[kTriangle] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 4, 4, 5};
constexpr int kTriangleColumn[kTriangle] = {0, 1, 2, 3, 4, 5, 1, 2, 3, 4, 5, 2, 3, 4, 5, 3, 4, 5, 4, 5, 5};

// A step's weighted normal equations, summed with TooN::WLS<6, float>'s arithmetic (each
// product widened to double, each sum rounded back to single precision, measurement after
// measurement in the same order) into a packed triangle, the Jacobian row divided once per
// measurement rather than once per entry read. The same sums to the last bit; solved by the WLS.
class NormalEquations {
public:
    explicit NormalEquations(const TooN::WLS<6, float>& system) {
        const TooN::Matrix<6, 6, float>& C = system.get_C_inv();
        for (int i = 0; i < kTriangle; ++i) {
            _triangle[i] = C(kTriangleRow[i], kTriangleColumn[i]);
        }
        for (int r = 0; r < 6; ++r) {
            _vector[r] = system.get_vector()[r];
        }
    }

    // One measurement m with Jacobian row `jacobian` / `factor` and weight w (WLS::add_mJ).
    void add(float m, const TooN::Vector<6, float>& jacobian, float factor, float w) {
        double row[6];
        double weighted[6];
        for (int c = 0; c < 6; ++c) {
            const float value = jacobian[c] / factor;
            row[c] = static_cast<double>(value);
            weighted[c] = static_cast<double>(w * value);
        }
        for (int r = 0; r < 6; ++r) {
            _vector[r] = static_cast<float>(static_cast<double>(_vector[r]) + static_cast<double>(m) * weighted[r]);
        }
        float* entry = _triangle;
        for (int r = 0; r < 6; ++r) {
            for (int c = r; c < 6; ++c) {
                *entry = static_cast<float>(static_cast<double>(*entry) + weighted[r] * row[c]);
                ++entry;
            }
        }
    }

    void store(TooN::WLS<6, float>& system) const {
        TooN::Matrix<6, 6, float>& C = system.get_C_inv();
        for (int i = 0; i < kTriangle; ++i) {
            C(kTriangleRow[i], kTriangleColumn[i]) = _triangle[i];
        }
        for (int r = 0; r < 6; ++r) {
            system.get_vector()[r] = _vector[r];
        }
    }

private:
    float _triangle[kTriangle];
    float _vector[6];
};

}  // namespace

MEstimator::MEstimator() : EstimatorInterface(true, EstimatorType::Tukey) {}

double MEstimator::calculateSigma(std::vector<double>& squaredErrors, EstimatorType type) {
    return calculateSquaredRobustScale(squaredErrors, type);
}

double MEstimator::calculateWeight(double squaredError, double squaredScale, EstimatorType type) {
    return calculateRobustWeight(squaredError, squaredScale, type);
}

TooN::Vector<6, float> MEstimator::updatePose(const KeyFrame& keyframe, const std::vector<TrackingPoint*>& points,
                                              std::vector<bool>& inlierMask, double squaredScale) {
    const EstimatorType type = stepType(estimatorType);
    squaredErrors_.clear();
    for (TrackingPoint* point : points) {
        if (!point->found || !point->isVisible) {
            continue;
        }
        const TooN::Vector<2, float> factors = levelScaleFactors(keyframe, point->sceneLevel);
        point->covError = TooN::makeVector((point->pixFound[0] - point->pixProjected[0]) / factors[0],
                                           (point->pixFound[1] - point->pixProjected[1]) / factors[1]);
        const float e = point->covError * point->covError;
        point->normCovError = std::sqrt(static_cast<double>(e));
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
    TooN::WLS<6, float> system;
    system.add_prior(100.0f);
    NormalEquations sums(system);
    for (std::size_t j = 0; j < points.size(); ++j) {
        TrackingPoint& point = *points[j];
        double weight = 0.0;
        if (point.found && point.isVisible) {
            weight = calculateWeight(static_cast<double>(point.covError * point.covError), squaredScale, type);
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
        const TooN::Vector<2, float> factors = levelScaleFactors(keyframe, point.sceneLevel);
        const float w = static_cast<float>(weight);
        sums.add(point.covError[0], point.jacobian[0], factors[0], w);
        sums.add(point.covError[1], point.jacobian[1], factors[1], w);
    }
    sums.store(system);
    system.compute();
    return system.get_mu();
}

void MEstimator::computePose(const KeyFrame& keyframe, const std::vector<TrackingPoint*>& points,
                             std::vector<bool>& inlierMask, TooN::SE3<float>& pose, int iterations) {
    const CameraModel_<float>& camera = keyframe->cameraModel;
    inlierMask.resize(points.size(), false);
    for (int i = 0; i < iterations; ++i) {
        for (TrackingPoint* point : points) {
            // A failed projection leaves `isVisible` clear, which keeps the point out of the step:
            // its projection or its lens derivatives would be those of an earlier pose.
            if (point->found && point->projectPoint(pose, camera)) {
                point->calcJacobian();
            }
        }
        const double squaredScale = i < kEstimatedScaleSteps ? 0.0 : kFixedSquaredScale;
        pose = TooN::SE3<float>::exp(updatePose(keyframe, points, inlierMask, squaredScale)) * pose;
    }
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
