/*
 * Refines camera poses by least squares in two forms: a pose-only estimate over one six-value
 * block, and adjustments over keyframe pose blocks together with map point blocks. Each copies its
 * state into flat float arrays, points reprojection terms at them, hands the terms to an
 * OptimizationProblem and runs a Minimizer. It then turns the angle-axis blocks back into SE3
 * poses and writes them out. The pose estimate reuses `problem`, `termPool` and `poseData_` from
 * call to call, while adjustments reuse `adjustmentProblem_` and `adjustmentTerms_` and reset the
 * problem before and after each run. After an adjustment the outlier test first reads residuals
 * under the map's reader, then commits failures and bad points under its writer.
 */
#include "engine/estimation/BundleOstrum.h"

#include "engine/camera/CameraModel.h"
#include "engine/map/KeyFrame.h"
#include "engine/map/Map.h"
#include "engine/map/MapInspector.h"
#include "engine/map/MapReader.h"
#include "engine/map/MapWriter.h"
#include "engine/optimization/Minimizer.h"
#include "engine/optimization/ParameterStructure.h"
#include "engine/optimization/PseudoSE3Parameterization.h"
#include "engine/optimization/ReprojectionError3DWithPoints.h"
#include "engine/tracking_point/TrackingPoint.h"

#include <TooN/so3.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <utility>

namespace keldra {

// Storage that every pose-estimate term points into; it lives behind a unique_ptr, so its arrays
// keep their addresses from call to call.
struct BundleOstrum::PoseData {
    // The update rule is bound to the rotation array so that it can keep that array in step with
    // the pose block while the minimiser changes the block.
    PoseData() : update(rotation) {}

    CameraModel_<float> camera;
    float pose[6] = {};      // translation, then the angle-axis vector of the rotation
    float rotation[9] = {};  // the pose's rotation, row-major, kept in step by `update`
    PseudoSE3Parameterization update;
    // Per term: its point's measurement (2), world position (3), residual scale (2).
    std::vector<float> measurements;
    std::vector<float> positions;
    std::vector<float> scales;
    // Maps term k back to its entry in the caller's point list, so outlier flags can be copied
    // back onto the right points.
    std::vector<std::size_t> termPoints;  // index in the point list of each term's point
    // Every term's one block and its size, passed as they are to addCostFunction.
    std::vector<float*> blocks{pose};
    std::vector<std::int32_t> blockSizes{PseudoSE3Parameterization::blockSize};
};

// The pool starts with kInitialTermPoolSize default-made terms, so ordinary frames never need to
// grow it.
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
    // An empty list returns before anything is written, so the pose, the result, the camera and
    // the options all keep their previous values.
    if (points.empty()) {
        return false;
    }
    // Grows the pool to at least one term per point, which is an upper bound on the found points.
    // Because the pool is a deque, terms that already exist keep their addresses.
    while (termPool.size() < points.size()) {
        termPool.emplace_back();
    }
    PoseData& data = *poseData_;
    const CameraModel_<float>& model = keyframe->cameraModel;
    // The camera is rebuilt from the keyframe's model on every call, because every term points at
    // this one copy.
    data.camera.setupCameraWithParams(model.cameraWidth, model.cameraHeight, model.cameraParams,
                                      static_cast<DistortionMode>(model.distortionMode));
    // The pose block holds the translation followed by the angle-axis (log) of the rotation, and
    // the full rotation matrix is stored beside it for the update rule and the terms.
    const TooN::Matrix<3, 3, float>& R = pose.get_rotation().get_matrix();
    const TooN::Vector<3, float> angleAxis = pose.get_rotation().ln();
    for (int i = 0; i < 3; ++i) {
        data.pose[i] = pose.get_translation()[i];
        data.pose[3 + i] = angleAxis[i];
        for (int j = 0; j < 3; ++j) {
            data.rotation[3 * i + j] = R(i, j);
        }
    }

    // The problem of the last estimate keeps its one block, the pose, and takes the new terms
    // over it; any other problem is built afresh.
    problem.ownsCostFunctions = false;
    problem.ownsUpdateFunctions = false;
    // Short-circuit order matters here: resetTerms only runs, and only empties the terms, when the
    // problem already holds exactly this one non-constant pose block. Any other problem falls back
    // to a full reset.
    const bool keepsPoseBlock = problem.blockCount == 1 && problem.parameterBlocks.front()->values == data.pose &&
                                !problem.parameterBlocks.front()->constant && problem.resetTerms();
    if (!keepsPoseBlock) {
        problem.reset();
    }
    // Reserves room for points.size() terms, which is an upper bound on the found points that get
    // terms below.
    problem.reserveOptimizationData(static_cast<std::int32_t>(points.size()));

    options.maxIterations = iterationCount;
    options.initialRadius = 1e4f;
    options.linearSolverType = 0;
    // Worked example: with lossSigma 2, sigma is 2 and threshold is 2.4; with the default
    // lossSigma of 0, both are 0.
    const float sigma = static_cast<float>(lossSigma);
    const float threshold = static_cast<float>(1.2 * lossSigma);
    // In adaptive mode the reweighting minimiser runs with Levenberg-Marquardt from half-way (50
    // iterations gives 25), uses one loss group whose term count is incremented below, and starts
    // from a radius of 10 instead of 1e4.
    if (adaptiveSigma) {
        options.minimizerType = 1;
        options.levMarStartIteration = iterationCount / 2;
        problem.LossFunctionForSigma(estimatorType, sigma, threshold);
        problem.lossGroupCostCounts.push_back(0);
        options.initialRadius = 10.0f;
    } else {
        options.minimizerType = 0;
    }

    // Terms for the found points only: the measurement of any other point is stale.
    data.termPoints.clear();
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (points[i]->found) {
            data.termPoints.push_back(i);
        }
    }
    const std::size_t termCount = data.termPoints.size();
    // These arrays are sized once, before any pointer into them is taken, because the terms keep
    // raw pointers into their storage and any later resize would leave those pointers dangling.
    data.measurements.resize(2 * termCount);
    data.positions.resize(3 * termCount);
    data.scales.resize(2 * termCount);
    for (std::size_t k = 0; k < termCount; ++k) {
        const TrackingPoint& point = *points[data.termPoints[k]];
        // Each residual is divided by its level's factors: with a factor of 2, the scale is 0.5,
        // so a 4-pixel error counts as 2.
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

        // Every field of a pooled term is set again here, so a term reused from an earlier call
        // carries nothing over from it.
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
        // A point whose `lossScale` is set weighs half as much as the others.
        term.weight = point.lossScale ? 0.5f : 1.0f;
        term.lossGroup = 0;
        problem.addCostFunction(&term, data.blocks, data.blockSizes);
        if (adaptiveSigma) {
            ++problem.lossGroupCostCounts[0];
        }
    }
    // Registers the update rule for the pose block, which keeps `data.rotation` in step with the
    // angle-axis values.
    problem.setParameterUpdate(&data.update, data.pose);

    summary = Summary();
    summary.iterations = 0;
    // Without any found point no run is made, so the pose keeps its input value and evaluateResult
    // judges that pose.
    if (termCount > 0) {
        // The minimiser of the last estimate serves again when it is of the kind this one runs;
        // like a new one, it starts without an abort request.
        if (minimizer.get() == nullptr || poseMinimizerType_ != options.minimizerType) {
            minimizer.replace(Minimizer::create(options, problem.parameterCount));
            poseMinimizerType_ = options.minimizerType;
        } else {
            minimizer.get()->abortRequested.store(false);
        }
        minimizer.get()->minimize(problem, options, summary);
        // Rebuilds the pose from the block: exp of the angle-axis part for the rotation, and the
        // first three values for the translation.
        const TooN::SO3<float> rotation = TooN::SO3<float>::exp(TooN::makeVector(data.pose[3], data.pose[4], data.pose[5]));
        pose = TooN::SE3<float>(rotation, TooN::makeVector(data.pose[0], data.pose[1], data.pose[2]));
        // Flags are copied back only when the problem reports exactly one flag per term, and each
        // flag goes through termPoints to reach its point.
        if (problem.outlierFlags.size() == termCount) {
            for (std::size_t k = 0; k < termCount; ++k) {
                points[data.termPoints[k]]->isInlier = !problem.outlierFlags[k];
            }
        }
    }

    // evaluateResult clears threshold and finalCost, so both are filled in after it runs.
    const bool evaluated = evaluateResult(keyframe, points, pose, result);
    // evaluateResult has already used the caller's scale-factor setting, and the setting is
    // restored to true only afterwards.
    scaleFactorsEnabled = true;
    result.threshold = threshold;
    result.finalCost = summary.finalCost;
    return evaluated;
}

namespace {

// Returns false on the first NaN or infinite value; when count is 0 it returns true.
bool allFinite(const float* values, int count) {
    for (int i = 0; i < count; ++i) {
        if (!std::isfinite(values[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Terms point into these blocks, so none may move once made: poses live in a deque (their update
// rule points into them too), points in a vector reserved to its final size up front.
struct BundleOstrum::Adjustment {
    // A keyframe's pose block, its rotation matrix and intrinsics, and its own camera. Copying is
    // deleted because terms and the update rule point into these arrays.
    struct Pose {
        explicit Pose(const KeyFrame& frame) : keyframe(frame), update(rotation) {
            const TooN::SE3<float>& camFromWorld = frame.getCamFromWorld();
            const TooN::Matrix<3, 3, float>& R = camFromWorld.get_rotation().get_matrix();
            const TooN::Vector<3, float> angleAxis = camFromWorld.get_rotation().ln();
            for (int i = 0; i < 3; ++i) {
                block[i] = camFromWorld.get_translation()[i];
                block[3 + i] = angleAxis[i];
                for (int j = 0; j < 3; ++j) {
                    rotation[3 * i + j] = R(i, j);
                }
            }
            const CameraModel_<float>& model = frame->cameraModel;
            for (int i = 0; i < 2; ++i) {
                principalPoint[i] = model.projCenter[i];
                focalLength[i] = model.focalLength[i];
            }
            camera.setupCameraWithParams(model.cameraWidth, model.cameraHeight, model.cameraParams,
                                         static_cast<DistortionMode>(model.distortionMode));
            // Starts held when the keyframe is fixed; a local adjustment also sets this for anchor
            // keyframes.
            fixed = frame.isFixed();
        }
        Pose(const Pose&) = delete;
        Pose& operator=(const Pose&) = delete;

        KeyFrame keyframe;
        float block[6] = {};      // translation, then the angle-axis vector of the rotation
        float rotation[9] = {};   // kept in step with the block by `update`
        float principalPoint[2] = {};
        float focalLength[2] = {};
        PseudoSE3Parameterization update;
        CameraModel_<float> camera;
        bool fixed = false;
    };
    struct Point {
        Point(const MapPoint& mapPoint, bool isHeld, bool isWritten) : point(mapPoint), held(isHeld), written(isWritten) {
            const TooN::Vector<3, float> position = mapPoint.getWorldPos();
            for (int i = 0; i < 3; ++i) {
                block[i] = position[i];
            }
        }
        MapPoint point;
        float block[3] = {};
        bool held = false;     // not optimised
        bool written = true;   // written back (a local adjustment leaves fixed points alone)
    };

    std::deque<Pose> poses;
    // Maps each keyframe to its index in `poses`, so that duplicate keyframes are skipped and
    // measurements can find their pose block.
    std::map<KeyFrame, std::size_t> poseIndex;
    std::vector<Point> points;
    // The blocks of the term being added and their sizes, reused for every term.
    std::vector<float*> termBlocks{nullptr, nullptr};
    std::vector<std::int32_t> termBlockSizes{PseudoSE3Parameterization::blockSize, 3};
};

// Takes the next unused pooled term, appending one when all of them are in use, and counts it as
// used only when the problem accepts it. It then marks held blocks constant and places poses in
// group 1 and points in group 0.
void BundleOstrum::addTerm(Adjustment& adjustment, OptimizationProblem& solveProblem, std::size_t k, std::size_t j,
                           const Measurement& measurement, const TooN::Vector<2, float>& scale, bool pointHeld) {
    Adjustment::Pose& pose = adjustment.poses[k];
    Adjustment::Point& point = adjustment.points[j];
    if (adjustmentTermsUsed_ == adjustmentTerms_.size()) {
        adjustmentTerms_.emplace_back();
    }
    ReprojectionError3DWithPoints* term = &adjustmentTerms_[adjustmentTermsUsed_];
    term->weight = 1.0f;
    term->lossGroup = 0;
    term->camera = &pose.camera;
    term->scale[0] = scale[0];
    term->scale[1] = scale[1];
    term->measurement[0] = measurement.rootPos[0];
    term->measurement[1] = measurement.rootPos[1];
    term->principalPoint = pose.principalPoint;
    term->focalLength = pose.focalLength;
    term->rotation = pose.rotation;
    term->lossType = estimatorType;
    term->lossScale = static_cast<float>(lossSigma);
    term->lossScaleSquared = term->lossScale * term->lossScale;
    adjustment.termBlocks[0] = pose.block;
    adjustment.termBlocks[1] = point.block;
    // A rejected term is not counted, so the same slot is filled again by the next call.
    if (!solveProblem.addCostFunction(term, adjustment.termBlocks, adjustment.termBlockSizes)) {
        return;
    }
    ++adjustmentTermsUsed_;
    // This is repeated for every term of the pose; every call passes the same update and block.
    solveProblem.setParameterUpdate(&pose.update, pose.block);
    if (fixAllPoints || pointHeld) {
        solveProblem.parameterBlocks[static_cast<std::size_t>(solveProblem.blockIndexByPointer.at(point.block))]->constant = true;
    }
    if (pose.fixed || fixAllPoses) {
        solveProblem.parameterBlocks[static_cast<std::size_t>(solveProblem.blockIndexByPointer.at(pose.block))]->constant = true;
    }
    solveProblem.addParameterToGroup(pose.block, 1);
    solveProblem.addParameterToGroup(point.block, 0);
}

// Adjustments always get a fresh minimiser with linear solver 1 and Levenberg-Marquardt from the
// first iteration. Setting poseMinimizerType_ to -1 stops the next pose estimate from reusing it.
void BundleOstrum::solve(OptimizationProblem& solveProblem) {
    options.maxIterations = iterationCount;
    options.initialRadius = 1e4f;
    options.linearSolverType = 1;
    options.minimizerType = 0;
    options.levMarStartIteration = 0;
    summary = Summary();
    summary.iterations = 0;
    // A problem without terms makes no run and leaves an empty summary.
    if (solveProblem.costFunctions.empty()) {
        return;
    }
    minimizer.replace(Minimizer::create(options, solveProblem.parameterCount));
    poseMinimizerType_ = -1;
    minimizer.get()->minimize(solveProblem, options, summary);
}

// Poses and points whose blocks hold a NaN or an infinity after the solve are skipped, and so is
// any keyframe that is fixed at write time.
void BundleOstrum::updateOutput(Map& map, const Adjustment& adjustment, std::size_t writtenPoses) {
    const MapWriter writer(map);
    // In a local adjustment the window's poses come first in the deque, so limiting k to
    // writtenPoses leaves the anchor poses appended after them unwritten.
    for (std::size_t k = 0; k < writtenPoses && k < adjustment.poses.size(); ++k) {
        const Adjustment::Pose& pose = adjustment.poses[k];
        if (pose.keyframe.isFixed() || !allFinite(pose.block, 6)) {
            continue;
        }
        const TooN::SO3<float> rotation = TooN::SO3<float>::exp(TooN::makeVector(pose.block[3], pose.block[4], pose.block[5]));
        pose.keyframe.setCamFromWorld(TooN::SE3<float>(rotation, TooN::makeVector(pose.block[0], pose.block[1], pose.block[2])));
    }
    for (const Adjustment::Point& point : adjustment.points) {
        if (!point.written || !allFinite(point.block, 3)) {
            continue;
        }
        MapPoint written = point.point;
        written.setWorldPos(TooN::makeVector(point.block[0], point.block[1], point.block[2]));
    }
}

// The map is only read while the problem is built, and the solve runs without holding the reader;
// the results are written back, and then outliers are removed over the whole map.
bool BundleOstrum::bundleAdjustAll(Map& map) {
    Adjustment adjustment;
    // The problem is the adjuster's, emptied after every run with its records and nodes kept.
    OptimizationProblem& solveProblem = adjustmentProblem_;
    solveProblem.reset();
    solveProblem.ownsUpdateFunctions = false;
    // The terms are the adjuster's, reused by every run.
    solveProblem.ownsCostFunctions = false;
    adjustmentTermsUsed_ = 0;
    {
        const MapReader reader(map);
        const std::vector<KeyFrame>& keyframes = map.getKeyFrames();
        const std::vector<MapPoint>& points = map.getPoints();
        std::size_t termCount = 0;
        for (const MapPoint& point : points) {
            // Counts every measurement of every point in the map, so the problem can reserve room
            // for all of the terms at once.
            termCount += map.hasMapPoint(point) ? map.getMeasurements(point).size() : 0;
        }
        // Reserved before any point is added, so the vector never reallocates and the point blocks
        // that terms point at never move.
        adjustment.points.reserve(points.size());
        solveProblem.reserveOptimizationData(static_cast<std::int32_t>(termCount));
        for (const KeyFrame& keyframe : keyframes) {
            // emplace fails for a keyframe that is already indexed, so a duplicate gets no second
            // pose.
            if (adjustment.poseIndex.emplace(keyframe, adjustment.poses.size()).second) {
                adjustment.poses.emplace_back(keyframe);
            }
        }
        for (const MapPoint& point : points) {
            const std::size_t j = adjustment.points.size();
            // Every point gets an entry, even one missing from the map, so that j stays equal to
            // the point's position in the list; such a point gets no terms.
            adjustment.points.emplace_back(point, false, true);
            if (!map.hasMapPoint(point)) {
                continue;
            }
            for (const auto& [keyframe, measurement] : map.getMeasurements(point)) {
                const auto found = adjustment.poseIndex.find(keyframe);
                // A measurement from a keyframe missing from the keyframe list gets no term.
                if (found != adjustment.poseIndex.end()) {
                    // A global adjustment weighs every residual at scale (1, 1) and does not use
                    // level scale factors.
                    addTerm(adjustment, solveProblem, found->second, j, measurement, TooN::makeVector(1.0f, 1.0f), false);
                }
            }
        }
    }
    solve(solveProblem);
    updateOutput(map, adjustment, adjustment.poses.size());
    // The adjustment's blocks are destroyed on return, so the problem is emptied here and keeps no
    // pointer into them.
    solveProblem.reset();
    return removeOutliers(map);
}

bool BundleOstrum::bundleAdjustRecent(const std::set<KeyFrame>& keyframes, const std::set<MapPoint>& points, Map& map,
                                      bool outliersOfGivenPointsOnly, bool givenKeyframesOnly, bool skipOutlierRemoval) {
    Adjustment adjustment;
    // The problem is the adjuster's, emptied after every run with its records and nodes kept.
    OptimizationProblem& solveProblem = adjustmentProblem_;
    solveProblem.reset();
    solveProblem.ownsUpdateFunctions = false;
    // The terms are the adjuster's, reused by every run.
    solveProblem.ownsCostFunctions = false;
    adjustmentTermsUsed_ = 0;
    {
        const MapReader reader(map);
        const auto listed = [this](const MapPoint& point) {
            // With no held set, no point counts as listed.
            return heldPoints != nullptr && heldPoints->count(point) != 0;
        };
        const auto held = [this, &listed](const MapPoint& point) {
            // fixInitializedPoints chooses whether `isInitialized` or `isFixed` decides that a
            // point is held; a listed point is always held.
            return (fixInitializedPoints ? point->isInitialized : point->isFixed) || listed(point);
        };
        // Every pose block first (the window, then the keyframes outside it that anchor it), so
        // that the terms are made over blocks that no longer move.
        for (const KeyFrame& keyframe : keyframes) {
            adjustment.poseIndex.emplace(keyframe, adjustment.poses.size());
            adjustment.poses.emplace_back(keyframe);
        }
        // Counts every measurement of the given points that are in the map. This bounds the terms
        // made below, since anchor or skipped measurements can only lower the real count.
        std::size_t termCount = 0;
        for (const MapPoint& point : points) {
            if (!map.hasMapPoint(point)) {
                continue;
            }
            for (const auto& observer : map.getMeasurements(point)) {
                const KeyFrame& keyframe = observer.first;
                ++termCount;
                // A keyframe outside the window that sees a window point becomes a held anchor.
                // With givenKeyframesOnly set, no anchor is made and such measurements are skipped
                // below.
                if (!givenKeyframesOnly && adjustment.poseIndex.emplace(keyframe, adjustment.poses.size()).second) {
                    adjustment.poses.emplace_back(keyframe);
                    adjustment.poses.back().fixed = true;
                }
            }
        }
        adjustment.points.reserve(points.size());
        solveProblem.reserveOptimizationData(static_cast<std::int32_t>(termCount));
        for (const MapPoint& point : points) {
            const std::size_t j = adjustment.points.size();
            const bool pointHeld = held(point);
            // Only points that are neither fixed nor listed are written back; a point held by
            // `isInitialized` alone is still written.
            adjustment.points.emplace_back(point, pointHeld, !point->isFixed && !listed(point));
            if (!map.hasMapPoint(point)) {
                continue;
            }
            for (const auto& [keyframe, measurement] : map.getMeasurements(point)) {
                const auto found = adjustment.poseIndex.find(keyframe);
                if (found == adjustment.poseIndex.end()) {
                    continue;
                }
                const Adjustment::Pose& pose = adjustment.poses[found->second];
                // A held point seen from a held pose would give a term with nothing left to move,
                // so the term is skipped.
                if (pointHeld && (pose.fixed || fixAllPoses)) {
                    continue;
                }
                // Example: at a level with factors (2, 2), the scale is (0.5, 0.5), so a 4-pixel
                // error counts as 2.
                const TooN::Vector<2, float> factors = levelScaleFactors(keyframe, measurement.level);
                addTerm(adjustment, solveProblem, found->second, j, measurement,
                        TooN::makeVector(1.0f / factors[0], 1.0f / factors[1]), pointHeld);
            }
        }
    }
    solve(solveProblem);
    // keyframes.size() covers exactly the window poses that were added first.
    updateOutput(map, adjustment, keyframes.size());
    // No block of the run's stays behind in the problem.
    solveProblem.reset();
    if (skipOutlierRemoval) {
        // Returns false even though the solve may have changed the map, because no outlier test
        // runs.
        return false;
    }
    return outliersOfGivenPointsOnly ? removeOutliersGivenPoints(keyframes, points, map) : removeOutliers(map);
}

// Example with the default threshold of 9: a residual of (2, 2) gives 8 and passes, while (3, 1)
// gives 10 and fails. A NaN fails both tests.
bool BundleOstrum::passes(const MapPoint& point, const KeyFrame& keyframe, const Measurement& measurement) const {
    const TooN::Vector<2, float> residual = MapInspector::calculateResidual(point, keyframe, measurement);
    const double squared = static_cast<double>(residual[0] * residual[0] + residual[1] * residual[1]);
    return std::isfinite(squared) && squared <= squaredErrorThreshold;
}

// Counts every measurement of the point but tests only those from `tested` keyframes; a point
// missing from the map gives (0, 0).
std::pair<std::size_t, std::size_t> BundleOstrum::recordFailures(const Map& map, const MapPoint& point,
                                                                 const std::set<KeyFrame>* tested) {
    std::size_t measured = 0;
    std::size_t failed = 0;
    if (map.hasMapPoint(point)) {
        for (const auto& [keyframe, measurement] : map.getMeasurements(point)) {
            ++measured;
            if ((tested == nullptr || tested->count(keyframe) != 0) && !passes(point, keyframe, measurement)) {
                ++failed;
                failedLinks_.emplace_back(keyframe, point);
            }
        }
    }
    return {measured, failed};
}

// Clears both lists first, so they hold only this test's findings. The whole-map mode skips fixed
// points and, when fixInitializedPoints is set, initialised ones.
void BundleOstrum::findOutliers(const Map& map, const std::vector<MapPoint>* allPoints,
                                const std::set<KeyFrame>* tested, const std::set<MapPoint>* givenPoints) {
    failedLinks_.clear();
    outlierPoints_.clear();
    const MapReader reader(map);
    if (allPoints != nullptr) {
        for (const MapPoint& point : *allPoints) {
            if (point->isFixed || (fixInitializedPoints && point->isInitialized)) {
                continue;
            }
            const auto [measured, failed] = recordFailures(map, point, nullptr);
            // Examples: 0 measurements makes the point bad; 1 passing measurement keeps it; 3
            // measurements with 2 failed make it bad; 2 passing keep it. The subtraction never
            // goes below zero, since failed is at most measured.
            if (measured - failed < 2 && (failed > 0 || measured != 1)) {
                outlierPoints_.push_back(point);
            }
        }
        return;
    }
    for (const MapPoint& point : *givenPoints) {
        if (fixInitializedPoints && point->isInitialized) {
            continue;
        }
        const auto [measured, failed] = recordFailures(map, point, tested);
        // Untested measurements count as passing here: 3 measurements with 1 tested and failed
        // leave 2, so the point is kept.
        if (measured - failed < 2) {
            outlierPoints_.push_back(point);
        }
    }
}

bool BundleOstrum::commitOutliers(Map& map) {
    // The writer is taken only when there is something to record, and the bad-point flag is raised
    // only when a point was marked.
    const bool changed = !failedLinks_.empty() || !outlierPoints_.empty();
    if (changed) {
        const MapWriter writer(map);
        for (const auto& [keyframe, point] : failedLinks_) {
            map.addFailure(keyframe, point);
        }
        for (const MapPoint& point : outlierPoints_) {
            point->bad = true;
        }
        if (!outlierPoints_.empty()) {
            map.raiseBadPointFlag();
        }
    }
    // The lists hold no point or keyframe beyond the test, so a later removal frees them.
    failedLinks_.clear();
    outlierPoints_.clear();
    return changed;
}

bool BundleOstrum::removeOutliers(Map& map) {
    // The test finishes under the reader before the commit takes the writer, so the two locks are
    // never held together.
    findOutliers(map, &map.getPoints(), nullptr, nullptr);
    return commitOutliers(map);
}

bool BundleOstrum::removeOutliersGivenPoints(const std::set<KeyFrame>& keyframes, const std::set<MapPoint>& points,
                                             Map& map) {
    findOutliers(map, nullptr, &keyframes, &points);
    return commitOutliers(map);
}

}  // namespace keldra
