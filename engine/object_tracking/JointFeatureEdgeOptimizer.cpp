/*
 * Estimates a pose by a damped trust-region Gauss-Newton loop over three cost terms: feature
 * points, edge points, and an optional inertia term fed with earlier poses through
 * setLastFramePose. initialize must run before optimize. setCurrentFrame hands over the frame's
 * points and gradient image and sizes the buffers. Each term owns two TermData slots: slot 0 holds
 * the accepted state that builds the normal equations, and slot 1 receives the candidate after a
 * step and is swapped into slot 0 on acceptance. Robust scales come from a schedule or from the
 * point errors. checkValid may finally judge the pose by inliers, an inlier grid and distance.
 */
#include "engine/object_tracking/JointFeatureEdgeOptimizer.h"

#include "common/logging/Logger.h"
#include "engine/map/SDTrackingPoint.h"
#include "engine/object_tracking/GradientMatchImage.h"
#include "engine/object_tracking/OptimizerPose.h"
#include "engine/tracking_point/EdgeTrackingPoint.h"

#include <TooN/Cholesky.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace keldra {

using ovrix::common_code::CategoryTag;
using ovrix::common_code::Logger;
using ovrix::common_code::LoggerLevelTag;

namespace {

// The step settings that the shared trust-region control does not hold.
constexpr float kParameterTolerance = 1e-8f;
// These tolerances feed the stopping tests run after each step outside the sigma schedule.
constexpr float kFunctionTolerance = 1e-6f;
constexpr float kMinTrustRadius = 1e-15f;
constexpr float kCostChangeTolerance = 1e-6f;
constexpr float kStepTolerance = 1e-6f;
// Invalid steps are counted in a row, so five non-positive predicted decreases in a row end the
// run.
constexpr int kMaxInvalidSteps = 5;
// A run has converged once an accepted step changes the cost by less than this share.
constexpr float kConvergedCostChange = 1e-4f;
// The inertia term's fixed loss: Tukey at a scale of 0.15.
constexpr float kInertiaSquaredScale = 0.0225f;
// The inertia weight grows with the history's confidence. For example, a confidence of 0.2 gives a
// weight of 10000.
constexpr float kInertiaWeightPerConfidence = 50000.0f;
// Adaptive scales need this many errors of a term to trust its estimate.
constexpr std::size_t kMinErrorsForScale = 17;
// The validity check's edge part needs this many edge points in the frame.
constexpr std::int32_t kMinEdgePointsForCheck = 9;
constexpr float kMaxEdgeAngleDegrees = 6.0f;
// Inlier grid cells are at least 40 pixels wide with 5 per side. More than 20 percent of the cells
// with data failing the inlier ratio makes the pose invalid.
constexpr int kGridMinCellSize = 40;
constexpr int kGridCellsPerSide = 5;
constexpr float kMaxViolatedCellShare = 0.2f;

}  // namespace

// Residuals, weights and Jacobians hold perPoint rows per point, while pointErrors holds one value
// per point. For example, 100 feature points with 2 rows each give 200 residual slots.
void JointFeatureEdgeOptimizer::TermData::resize(std::size_t points, std::size_t perPoint) {
    residuals.resize(points * perPoint, 0.0f);
    pointErrors.resize(points, 0.0f);
    weights.resize(points * perPoint, 0.0f);
    jacobians.resize(points * perPoint, TooN::Zeros);
}

JointFeatureEdgeOptimizer::JointFeatureEdgeOptimizer() {
    // The inertia term always has one block of six residuals.
    inertiaData[0].resize(1, 6);
    inertiaData[1].resize(1, 6);
}

JointFeatureEdgeOptimizer::~JointFeatureEdgeOptimizer() = default;

// Sets the optimiser's pose with orthonormalised rotation and gives every term the camera and that
// pose. Until this runs, optimize returns false.
void JointFeatureEdgeOptimizer::initialize(const CameraModel_<float>& camera, const TooN::SE3<float>& start) {
    pose = withOrthonormalRotation(start);
    featureTerm.initialize(camera, pose);
    edgeTerm.initialize(camera, pose);
    inertiaTerm.initialize(camera, pose);
    initialised = true;
}

void JointFeatureEdgeOptimizer::setCurrentFrame(const std::vector<std::shared_ptr<SDTrackingPoint>>& featurePoints,
                                                const GradientMatchImage& image,
                                                const std::vector<std::shared_ptr<EdgeTrackingPoint>>& edgePoints,
                                                const CameraModel_<float>& camera) {
    featureTerm.setCurrentFrame(featurePoints);
    featureTerm.setCamera(camera);
    edgeTerm.setCurrentFrame(image, edgePoints);
    edgeTerm.setCamera(camera);
    // The buffers are sized for all points handed over. optimize resizes them to the points each
    // term actually selects.
    resizeFeatureDataArrays(featurePoints.size());
    resizeEdgeDataArrays(edgePoints.size());
}

void JointFeatureEdgeOptimizer::resizeFeatureDataArrays(std::size_t points) {
    featureData[0].resize(points, 2);
    featureData[1].resize(points, 2);
}

void JointFeatureEdgeOptimizer::resizeEdgeDataArrays(std::size_t points) {
    edgeData[0].resize(points, 3);
    edgeData[1].resize(points, 3);
}

void JointFeatureEdgeOptimizer::setLastFramePose(const TooN::SE3<float>& last) {
    inertiaTerm.addPoseToHistory(withOrthonormalRotation(last));
}

// Sets both robust scales. With a schedule they fall linearly from start to end over the accepted
// steps. For example, start 4, end 1 and 10 steps give 2.5 after 5 accepted steps. Without a
// schedule they come from the point errors, and both terms share one value.
void JointFeatureEdgeOptimizer::calcSigmas(float& featureSigma, float& edgeSigma,
                                           const std::vector<float>& featurePointErrors,
                                           const std::vector<float>& edgePointErrors,
                                           const OptimizerOptions& options) const {
    if (options.useSigmaSchedule) {
        // No schedule (0 or fewer steps) is at its end from the start.
        const float f = options.sigmaScheduleSteps > 0
                            ? std::min(1.0f, static_cast<float>(acceptedSteps) /
                                                 static_cast<float>(options.sigmaScheduleSteps))
                            : 1.0f;
        featureSigma = std::max(options.featureSigmaEnd,
                                options.featureSigmaStart - (options.featureSigmaStart - options.featureSigmaEnd) * f);
        edgeSigma =
            std::max(options.edgeSigmaEnd, options.edgeSigmaStart - (options.edgeSigmaStart - options.edgeSigmaEnd) * f);
        return;
    }
    const std::size_t features = featurePointErrors.size();
    const std::size_t edges = edgePointErrors.size();
    if (features >= kMinErrorsForScale && edges >= kMinErrorsForScale) {
        const float edge = edgeTerm.calculateSigma(options.edgeEstimator, options.edgeSigmaFactor, edgePointErrors);
        const float feature =
            featureTerm.calculateSigma(options.featureEstimator, options.featureSigmaFactor, featurePointErrors);
        featureSigma = edgeSigma = std::min(edge, feature);
    } else if (features > edges) {
        featureSigma = edgeSigma =
            featureTerm.calculateSigma(options.featureEstimator, options.featureSigmaFactor, featurePointErrors);
    } else {
        featureSigma = edgeSigma = edgeTerm.calculateSigma(options.edgeEstimator, options.edgeSigmaFactor, edgePointErrors);
    }
}

void JointFeatureEdgeOptimizer::setupEquationSystem(const TermData& data, TooN::Matrix<6, 6, float>& H,
                                                    TooN::Vector<6, float>& g) {
    const std::size_t n = std::min({data.residuals.size(), data.weights.size(), data.jacobians.size()});
    for (std::size_t i = 0; i < n; ++i) {
        const float w = data.weights[i];
        // Points with zero weight add nothing, so they are skipped.
        if (w == 0.0f) {
            continue;
        }
        const TooN::Vector<6, float>& j = data.jacobians[i];
        g += j * (w * data.residuals[i]);
        for (int r = 0; r < 6; ++r) {
            const float wj = w * j[r];
            // Only the upper triangle of H is accumulated. solveEquationSystem mirrors it, and the
            // predicted decrease in optimize reads it with swapped indices.
            for (int c = r; c < 6; ++c) {
                H(r, c) += wj * j[c];
            }
        }
    }
}

// Takes H by value, so the caller's undamped, upper-triangular H is left intact. A NaN vector
// signals failure and ends the loop in optimize.
TooN::Vector<6, float> JointFeatureEdgeOptimizer::solveEquationSystem(TooN::Matrix<6, 6, float> H,
                                                                      const TooN::Vector<6, float>& g, float radius) {
    const TooN::Vector<6, float> nan = TooN::Ones * std::numeric_limits<float>::quiet_NaN();
    for (int r = 0; r < 6; ++r) {
        for (int c = 0; c < r; ++c) {
            H(r, c) = H(c, r);
        }
    }
    for (int i = 0; i < 6; ++i) {
        const float h = H(i, i);
        // The damping grows each diagonal entry by its own value divided by the trust radius,
        // clamped to between 1e-6 and 1e16. For example, h = 4 with a radius of 2 becomes 6, and a
        // smaller radius gives a shorter step.
        H(i, i) = h + std::min(1e16f, std::max(1e-6f, h)) / radius;
    }
    for (int r = 0; r < 6; ++r) {
        if (!std::isfinite(g[r])) {
            return nan;
        }
        for (int c = 0; c < 6; ++c) {
            if (!std::isfinite(H(r, c))) {
                return nan;
            }
        }
    }
    const TooN::Cholesky<6, float> cholesky(H);
    // A rank below 6 means the damped system is still singular.
    if (cholesky.rank() < 6) {
        return nan;
    }
    return cholesky.backsub(g);
}

// Scales column k of every Jacobian by 1 / (1 + sqrt(sum of w × J_k²)). For example, a sum of 9
// gives 0.25. With recompute false, the given scale is reused so that all blocks stay in the same
// units.
void JointFeatureEdgeOptimizer::scaleJacobians(TermData* const* blocks, std::size_t count,
                                               TooN::Vector<6, float>& scale, bool recompute) {
    if (recompute) {
        TooN::Vector<6, float> sums = TooN::Zeros;
        for (std::size_t b = 0; b < count; ++b) {
            const TermData& data = *blocks[b];
            const std::size_t n = std::min(data.weights.size(), data.jacobians.size());
            for (std::size_t i = 0; i < n; ++i) {
                for (int k = 0; k < 6; ++k) {
                    sums[k] += data.weights[i] * data.jacobians[i][k] * data.jacobians[i][k];
                }
            }
        }
        for (int k = 0; k < 6; ++k) {
            scale[k] = 1.0f / (1.0f + std::sqrt(sums[k]));
        }
    }
    for (std::size_t b = 0; b < count; ++b) {
        for (TooN::Vector<6, float>& row : blocks[b]->jacobians) {
            for (int k = 0; k < 6; ++k) {
                row[k] *= scale[k];
            }
        }
    }
}

bool JointFeatureEdgeOptimizer::optimize(TooN::SE3<float>& result, const OptimizerOptions& options) {
    if (!initialised) {
        return false;
    }
    // A start that is no pose changes nothing, the optimiser's own pose included.
    if (!isFinitePose(options.useGivenPose ? result : pose)) {
        return false;
    }
    _step.restart();
    iterations = 0;
    acceptedSteps = 0;
    inlierCount = 0;
    initialCost = finalCost = 0.0f;
    initialFeatureSigma = finalFeatureSigma = initialEdgeSigma = finalEdgeSigma = 0.0f;
    avgEdgeInlierCost = 0.0f;
    if (options.useGivenPose) {
        pose = withOrthonormalRotation(result);
    }

    const bool inertiaActive = options.usePoseInertia && inertiaTerm.historyConfidence() > 0.0f;
    FeatureStateOptions featureOptions(options.featureLowLevelsOnly, true);
    // Rematching is on for the first update whenever rematchSteps is not negative.
    EdgeStateOptions edgeOptions(0 <= options.rematchSteps, options.pyramidLevel, options.edgeSearchRange,
                                 options.edgeOrientationWeight, options.slidingEdgeDistance, options.edgeTermWeight);
    const InertiaStateOptions inertiaOptions(kInertiaWeightPerConfidence * inertiaTerm.historyConfidence());
    float radius = options.initialTrustRadius;

    TooN::SE3<float> accepted = pose;
    TooN::Vector<6, float> x = poseVectorOf(pose);

    featureTerm.updateState(pose, &featureOptions);
    edgeTerm.updateState(pose, &edgeOptions);
    if (inertiaActive) {
        inertiaTerm.updateState(pose, &inertiaOptions);
    }
    // Feature points are selected once, on the first update. Later updates keep that selection.
    featureOptions.reselectPoints = false;

    TermData& feature = featureData[0];
    TermData& edge = edgeData[0];
    TermData& inertia = inertiaData[0];
    resizeFeatureDataArrays(static_cast<std::size_t>(featureTerm.getNumberOfSelectedPoints()));
    resizeEdgeDataArrays(static_cast<std::size_t>(edgeTerm.getNumberOfSelectedPoints()));
    featureTerm.evaluateResidualsAndJacobians(feature.residuals, feature.jacobians, feature.pointErrors);
    edgeTerm.evaluateResidualsAndJacobians(edge.residuals, edge.jacobians, edge.pointErrors);
    if (inertiaActive) {
        inertiaTerm.evaluateResidualsAndJacobians(inertia.residuals, inertia.jacobians, inertia.pointErrors);
    }
    // Too few points ends the run with false. The pose may already be the given one at this point.
    if (feature.pointErrors.size() + edge.pointErrors.size() < static_cast<std::size_t>(std::max(options.minPoints, 0))) {
        return false;
    }

    float featureSigma = 0.0f;
    float edgeSigma = 0.0f;
    calcSigmas(featureSigma, edgeSigma, feature.pointErrors, edge.pointErrors, options);
    initialFeatureSigma = finalFeatureSigma = featureSigma;
    initialEdgeSigma = finalEdgeSigma = edgeSigma;

    const float startCost =
        featureTerm.calculateCostAndWeight(options.featureEstimator, feature.residuals, featureSigma * featureSigma,
                                           feature.weights) +
        edgeTerm.calculateCostAndWeight(options.edgeEstimator, edge.residuals, edgeSigma * edgeSigma, edge.weights) +
        (inertiaActive ? inertiaTerm.calculateCostAndWeight(EstimatorType::Tukey, inertia.residuals,
                                                            kInertiaSquaredScale, inertia.weights)
                       : 0.0f);
    initialCost = finalCost = startCost;
    _step.start(startCost);
    // passReference is the cost of the retained data at the current scales, and costChange is
    // measured against it.
    float passReference = startCost;

    // Slot 0 and slot 1 of each term, in matching order, for Jacobian scaling. Index 2 (inertia)
    // is used only when blocks is 3.
    TermData* retained[3] = {&edgeData[0], &featureData[0], &inertiaData[0]};
    TermData* candidates[3] = {&edgeData[1], &featureData[1], &inertiaData[1]};
    const std::size_t blocks = inertiaActive ? 3 : 2;
    TooN::Vector<6, float> scale = TooN::Ones;
    if (options.scaleJacobians) {
        scaleJacobians(retained, blocks, scale, true);
    }
    if (options.verbose) {
        Logger::log(LoggerLevelTag::Debug, CategoryTag::Tracking,
                    "joint optimiser: %d feature and %d edge points, start cost %g, scales %g and %g",
                    featureTerm.getNumberOfSelectedPoints(), edgeTerm.getNumberOfSelectedPoints(),
                    static_cast<double>(startCost), static_cast<double>(featureSigma), static_cast<double>(edgeSigma));
    }

    int invalidSteps = 0;
    int rejectedInARow = 0;
    bool rematch = edgeOptions.rematch;
    while (options.maxIterations > 0) {
        TooN::Matrix<6, 6, float> H = TooN::Zeros;
        TooN::Vector<6, float> g = TooN::Zeros;
        setupEquationSystem(featureData[0], H, g);
        setupEquationSystem(edgeData[0], H, g);
        if (inertiaActive) {
            setupEquationSystem(inertiaData[0], H, g);
        }
        TooN::Vector<6, float> delta = solveEquationSystem(H, g, radius);
        // The squared norm is NaN whenever any component is NaN, which catches a failed solve.
        if (std::isnan(delta * delta)) {
            break;
        }
        // The model's decrease with the full symmetric H.
        double predicted = 0.0;
        for (int r = 0; r < 6; ++r) {
            double hDelta = 0.0;
            for (int c = 0; c < 6; ++c) {
                hDelta += static_cast<double>(r <= c ? H(r, c) : H(c, r)) * delta[c];
            }
            predicted += static_cast<double>(delta[r]) * (static_cast<double>(g[r]) - 0.5 * hDelta);
        }
        const auto modelChange = static_cast<float>(predicted);
        bool stop = false;
        if (!(modelChange > 0.0f)) {
            if (++invalidSteps == kMaxInvalidSteps) {
                break;
            }
            // The pose does not move. Only the radius shrinks, and the next iteration solves again
            // with more damping.
            radius = _step.reject(radius);
        } else {
            if (options.scaleJacobians) {
                for (int k = 0; k < 6; ++k) {
                    // The step was solved in scaled coordinates, and this maps it back to pose
                    // coordinates.
                    delta[k] *= scale[k];
                }
            }
            pose = leftIncrement(pose, delta);
            const TooN::Vector<6, float> candidateX = poseVectorOf(pose);

            featureTerm.updateState(pose, &featureOptions);
            edgeOptions.rematch = rematch;
            edgeTerm.updateState(pose, &edgeOptions);
            if (inertiaActive) {
                inertiaTerm.updateState(pose, &inertiaOptions);
            }
            // Only the edge buffers are resized, since rematching can change which edge points are
            // selected while the feature selection stays fixed.
            resizeEdgeDataArrays(static_cast<std::size_t>(edgeTerm.getNumberOfSelectedPoints()));
            TermData& featureCandidate = featureData[1];
            TermData& edgeCandidate = edgeData[1];
            TermData& inertiaCandidate = inertiaData[1];
            featureTerm.evaluateResidualsAndJacobians(featureCandidate.residuals, featureCandidate.jacobians,
                                                      featureCandidate.pointErrors);
            edgeTerm.evaluateResidualsAndJacobians(edgeCandidate.residuals, edgeCandidate.jacobians,
                                                   edgeCandidate.pointErrors);
            float inertiaCost = 0.0f;
            if (inertiaActive) {
                inertiaTerm.evaluateResidualsAndJacobians(inertiaCandidate.residuals, inertiaCandidate.jacobians,
                                                          inertiaCandidate.pointErrors);
                inertiaCost = inertiaTerm.calculateCostAndWeight(EstimatorType::Tukey, inertiaCandidate.residuals,
                                                                 kInertiaSquaredScale, inertiaCandidate.weights);
            }
            const float featureCost =
                featureTerm.calculateCostAndWeight(options.featureEstimator, featureCandidate.residuals,
                                                   featureSigma * featureSigma, featureCandidate.weights);
            const float edgeCost = edgeTerm.calculateCostAndWeight(options.edgeEstimator, edgeCandidate.residuals,
                                                                   edgeSigma * edgeSigma, edgeCandidate.weights);
            const float cost = featureCost + edgeCost + inertiaCost;

            const float quality = _step.quality(cost, modelChange);
            invalidSteps = 0;
            // While the sigma schedule is running, convergence and the stopping tests are skipped.
            const bool inSchedule = options.useSigmaSchedule && iterations <= options.sigmaScheduleSteps;
            const float costChange = passReference - cost;
            bool runTests = !inSchedule;
            if (_step.accepts(quality, cost)) {
                radius = _step.accept(cost, modelChange, quality, radius);
                accepted = pose;
                ++acceptedSteps;
                finalCost = cost;
                finalFeatureSigma = featureSigma;
                finalEdgeSigma = edgeSigma;
                // On acceptance the candidate residuals and errors become the retained ones. data
                // + 1 is the second slot of the same two-slot array.
                for (TermData* data : {&featureData[0], &edgeData[0], &inertiaData[0]}) {
                    TermData& candidate = *(data + 1);
                    std::swap(data->residuals, candidate.residuals);
                    std::swap(data->pointErrors, candidate.pointErrors);
                }
                rejectedInARow = 0;
                // For example, going from 100 to 99.995 is a relative change of 5e-5, which counts
                // as converged. The loop then stops without rebuilding the equations.
                const bool converged = std::fabs(costChange / passReference) < kConvergedCostChange;
                if (converged && !inSchedule) {
                    stop = true;
                    x = candidateX;
                    passReference = cost;
                } else {
                    if (options.scaleJacobians) {
                        // Candidate Jacobians are scaled by the existing scale before they become
                        // the retained ones, so they match the units of the step.
                        scaleJacobians(candidates, blocks, scale, false);
                    }
                    for (TermData* data : {&featureData[0], &edgeData[0], &inertiaData[0]}) {
                        std::swap(data->jacobians, (data + 1)->jacobians);
                    }
                    calcSigmas(featureSigma, edgeSigma, featureData[0].pointErrors, edgeData[0].pointErrors, options);
                    rematch = acceptedSteps < options.rematchSteps;
                    std::swap(inertiaData[0].weights, inertiaData[1].weights);
                    float retainedFeatureCost = featureCost;
                    // If the scale changed, weights are recomputed on the retained residuals.
                    // Otherwise the candidate's weights already fit and are swapped in.
                    if (featureSigma != finalFeatureSigma) {
                        retainedFeatureCost = featureTerm.calculateCostAndWeight(
                            options.featureEstimator, featureData[0].residuals, featureSigma * featureSigma,
                            featureData[0].weights);
                    } else {
                        std::swap(featureData[0].weights, featureData[1].weights);
                    }
                    float retainedEdgeCost = edgeCost;
                    if (edgeSigma != finalEdgeSigma) {
                        retainedEdgeCost = edgeTerm.calculateCostAndWeight(
                            options.edgeEstimator, edgeData[0].residuals, edgeSigma * edgeSigma, edgeData[0].weights);
                    } else {
                        std::swap(edgeData[0].weights, edgeData[1].weights);
                    }
                    // Re-basing to the cost under the new scales makes the next costChange compare
                    // values computed alike.
                    passReference = inertiaCost + retainedFeatureCost + retainedEdgeCost;
                    x = candidateX;
                }
            } else {
                // A rejected step restores the last accepted pose, shrinks the radius and stops
                // rematching. maxRejectedSteps rejections in a row end the run.
                rematch = false;
                radius = _step.reject(radius);
                pose = accepted;
                if (++rejectedInARow >= options.maxRejectedSteps) {
                    stop = true;
                }
            }
            if (runTests) {
                const float stepNorm = std::sqrt(delta * delta);
                // The run also stops when the radius collapses, or when the cost change or the
                // step becomes tiny in absolute or relative terms.
                stop = stop || radius <= kMinTrustRadius || std::fabs(costChange) < kCostChangeTolerance ||
                       stepNorm < kStepTolerance ||
                       stepNorm <= (std::sqrt(x * x) + kParameterTolerance) * kParameterTolerance ||
                       std::fabs(costChange) <= kFunctionTolerance * finalCost;
            }
        }
        ++iterations;
        if (stop || iterations >= options.maxIterations) {
            break;
        }
    }
    // The optimiser keeps the last accepted pose even when the run fails.
    pose = accepted;

    bool success = false;
    if (options.checkValidity) {
        // If the run used only low feature levels, all levels are evaluated at the final pose
        // before the check.
        if (options.featureLowLevelsOnly) {
            const FeatureStateOptions all(false, true);
            featureTerm.updateState(accepted, &all);
            resizeFeatureDataArrays(static_cast<std::size_t>(featureTerm.getNumberOfSelectedPoints()));
            featureTerm.evaluateResidualsAndJacobians(featureData[0].residuals, featureData[0].jacobians,
                                                      featureData[0].pointErrors);
        }
        success = checkValid(options, accepted);
    } else {
        // Without a check, success means only that the cost went down.
        success = initialCost > finalCost;
    }
    if (success) {
        result = withOrthonormalRotation(accepted);
    }
    return success;
}

// Counts inliers at the end scales. The pose is valid if there are at least minPoints inliers.
// With at least 9 edge points, the edge inlier ratio, the mean edge inlier cost and optionally the
// inlier grid must also pass. With maxObjectDistance set, the distance must pass too.
bool JointFeatureEdgeOptimizer::checkValid(const OptimizerOptions& options, const TooN::SE3<float>& at) {
    featureTerm.recalculateInliersAndCost(featureData[0].pointErrors, options.featureSigmaEnd);
    edgeTerm.recalculateInliersAndCost(edgeData[0].residuals, options.edgeSigmaEnd, options.edgeOrientationWeight,
                                       kMaxEdgeAngleDegrees);
    const std::int32_t edgeInliers = edgeTerm.getInlierCount();
    inlierCount = featureTerm.getInlierCount() + edgeInliers;
    bool valid = inlierCount >= options.minPoints;

    const std::int32_t edgePoints = edgeTerm.getNumberOfPoints();
    float ratio = 0.0f;
    float violatedShare = 0.0f;
    if (edgePoints >= kMinEdgePointsForCheck) {
        avgEdgeInlierCost = edgeTerm.getInlierCost() / static_cast<float>(edgeInliers);
        ratio = static_cast<float>(edgeInliers) / static_cast<float>(edgePoints);
        valid = valid && ratio > options.minInlierRatio;
        // NaN (no inlier) fails.
        valid = valid && options.inlierCostFactor * options.edgeSigmaEnd * options.edgeSigmaEnd > avgEdgeInlierCost;
        if (options.checkInlierGrid) {
            const std::vector<float> grid = edgeTerm.calcInlier2AttGrid(kGridMinCellSize, kGridCellsPerSide);
            int withData = 0;
            int violated = 0;
            for (const float cell : grid) {
                // -1 marks a grid cell without data, which is left out of the share.
                if (cell != -1.0f) {
                    ++withData;
                    violated += cell <= options.minInlierRatio ? 1 : 0;
                }
            }
            // With no cell holding data, the share is 1 and the grid test fails.
            violatedShare = withData > 0 ? static_cast<float>(violated) / static_cast<float>(withData) : 1.0f;
            valid = valid && withData > 0 && violatedShare <= kMaxViolatedCellShare;
        }
    }
    float distance = 0.0f;
    if (options.maxObjectDistance > 0.0f) {
        const TooN::Vector<6, float> logarithm = at.ln();
        // The distance is the norm of the first three components of the pose's logarithm, not the
        // norm of the plain translation.
        distance = std::sqrt(logarithm.slice<0, 3>() * logarithm.slice<0, 3>());
        valid = valid && distance <= options.maxObjectDistance;
    }
    if (options.verbose) {
        Logger::log(LoggerLevelTag::Debug, CategoryTag::Tracking,
                    " Valid Check:  Edge: Inl2Att Ratio: %6.3g (>%g),  AvgInlierCost: %6.3g (<%g),  Inl2Att Grid "
                    "violated: %g (<= %g),  Object distance: %g (<= %g) -> pose valid: %s",
                    static_cast<double>(ratio), static_cast<double>(options.minInlierRatio),
                    static_cast<double>(avgEdgeInlierCost),
                    static_cast<double>(options.inlierCostFactor * options.edgeSigmaEnd * options.edgeSigmaEnd),
                    static_cast<double>(violatedShare), static_cast<double>(kMaxViolatedCellShare),
                    static_cast<double>(distance), static_cast<double>(options.maxObjectDistance),
                    valid ? "true" : "false");
    }
    return valid;
}

}  // namespace keldra
