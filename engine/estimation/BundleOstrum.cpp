#include "engine/estimation/BundleOstrum.h"

#include "engine/camera/CameraModel.h"
#include "engine/map/KeyFrame.h"
#include "engine/optimization/Minimizer.h"
#include "engine/optimization/PseudoSE3Parameterization.h"
#include "engine/tracking_point/TrackingPoint.h"

#include <TooN/so3.h>

#include <cstdint>

namespace keldra {

struct BundleOstrum::PoseData {
    PoseData() : update(rotation) {}

    CameraModel_<float> camera;
    float pose[6] = {};      // translation, then the angle-axis vector of the rotation
    float rotation[9] = {};  // the pose's rotation, row-major, kept in step by `update`
    PseudoSE3Parameterization update;
    // Per term: its point's measurement (2), world position (3), residual scale (2).
    std::vector<float> measurements;
    std::vector<float> positions;
    std::vector<float> scales;
    std::vector<std::size_t> termPoints;  // index in the point list of each term's point
    // Every term's one block and its size, passed as they are to addCostFunction.
    std::vector<float*> blocks{pose};
    std::vector<std::int32_t> blockSizes{PseudoSE3Parameterization::blockSize};
};

BundleOstrum::BundleOstrum()
    : EstimatorInterface(false, EstimatorType::NoLoss), termPool(kInitialTermPoolSize), poseData_(std::make_unique<PoseData>()) {
    // The terms are the pool's and the update rule is `poseData_`'s.
    problem.ownsCostFunctions = false;
    problem.ownsUpdateFunctions = false;
}

BundleOstrum::~BundleOstrum() = default;

void BundleOstrum::setUseAdaptiveSigma(bool enabled) { adaptiveSigma = enabled; }

void BundleOstrum::abortBundleAdjust() { minimizer.requestAbort(); }

bool BundleOstrum::estimatePose(const KeyFrame& keyframe, const std::vector<TrackingPoint*>& points,
                                TooN::SE3<float>& pose, PoseResult& result) {
    if (points.empty()) {
        return false;
    }
    while (termPool.size() < points.size()) {
        termPool.emplace_back();
    }
    PoseData& data = *poseData_;
    problem.ownsCostFunctions = false;
    problem.ownsUpdateFunctions = false;
    problem.reset();
    problem.reserveOptimizationData(static_cast<std::int32_t>(points.size()));

    options.maxIterations = iterationCount;
    options.initialRadius = 1e4f;
    options.linearSolverType = 0;
    const float sigma = static_cast<float>(lossSigma);
    const float threshold = static_cast<float>(1.2 * lossSigma);
    if (adaptiveSigma) {
        options.minimizerType = 1;
        options.levMarStartIteration = iterationCount / 2;
        problem.LossFunctionForSigma(estimatorType, sigma, threshold);
        problem.lossGroupCostCounts.push_back(0);
        options.initialRadius = 10.0f;
    } else {
        options.minimizerType = 0;
    }

    const CameraModel_<float>& model = keyframe->cameraModel;
    data.camera.setupCameraWithParams(model.cameraWidth, model.cameraHeight, model.cameraParams,
                                      static_cast<DistortionMode>(model.distortionMode));
    const TooN::Matrix<3, 3, float>& R = pose.get_rotation().get_matrix();
    const TooN::Vector<3, float> angleAxis = pose.get_rotation().ln();
    for (int i = 0; i < 3; ++i) {
        data.pose[i] = pose.get_translation()[i];
        data.pose[3 + i] = angleAxis[i];
        for (int j = 0; j < 3; ++j) {
            data.rotation[3 * i + j] = R(i, j);
        }
    }

    // Terms for the found points only: the measurement of any other point is stale.
    data.termPoints.clear();
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (points[i]->found) {
            data.termPoints.push_back(i);
        }
    }
    const std::size_t termCount = data.termPoints.size();
    data.measurements.resize(2 * termCount);
    data.positions.resize(3 * termCount);
    data.scales.resize(2 * termCount);
    for (std::size_t k = 0; k < termCount; ++k) {
        const TrackingPoint& point = *points[data.termPoints[k]];
        const TooN::Vector<2, float> factors = levelScaleFactors(keyframe, point.sceneLevel);
        float* measurement = &data.measurements[2 * k];
        float* position = &data.positions[3 * k];
        float* scale = &data.scales[2 * k];
        for (int axis = 0; axis < 2; ++axis) {
            measurement[axis] = point.pixFound[axis];
            scale[axis] = 1.0f / factors[axis];
        }
        for (int axis = 0; axis < 3; ++axis) {
            position[axis] = point.worldPos[axis];
        }

        ReprojectionError3D2D& term = termPool[k];
        term.camera = &data.camera;
        term.scale = scale;
        term.measurement = measurement;
        term.point = position;
        term.principalPoint = &data.camera.projCenter[0];
        term.focalLength = &data.camera.focalLength[0];
        term.rotation = data.rotation;
        term.lossType = estimatorType;
        term.lossScale = sigma;
        term.lossScaleSquared = sigma * sigma;
        term.weight = point.lossScale ? 0.5f : 1.0f;
        term.lossGroup = 0;
        problem.addCostFunction(&term, data.blocks, data.blockSizes);
        if (adaptiveSigma) {
            ++problem.lossGroupCostCounts[0];
        }
    }
    problem.setParameterUpdate(&data.update, data.pose);

    summary = Summary();
    summary.iterations = 0;
    if (termCount > 0) {
        minimizer.replace(Minimizer::create(options, problem.parameterCount));
        minimizer.get()->minimize(problem, options, summary);
        const TooN::SO3<float> rotation = TooN::SO3<float>::exp(TooN::makeVector(data.pose[3], data.pose[4], data.pose[5]));
        pose = TooN::SE3<float>(rotation, TooN::makeVector(data.pose[0], data.pose[1], data.pose[2]));
        if (problem.outlierFlags.size() == termCount) {
            for (std::size_t k = 0; k < termCount; ++k) {
                points[data.termPoints[k]]->isInlier = !problem.outlierFlags[k];
            }
        }
    }

    const bool evaluated = evaluateResult(keyframe, points, pose, result);
    scaleFactorsEnabled = true;
    result.threshold = threshold;
    result.finalCost = summary.finalCost;
    return evaluated;
}

}  // namespace keldra
