// The feature steps, the two passes of pose estimation with their options, and the refinement.
#include "engine/object_tracking/HybridTracker.h"

#include "engine/map/KeyFrame.h"
#include "engine/matching/SpatialKNNMatcher.h"
#include "engine/object_tracking/GradientMatchImage.h"
#include "engine/optimization/EstimatorType.h"
#include "engine/slam_tracking/LKTracker.h"
#include "engine/slam_tracking/LKVerificationConfiguration.h"
#include "engine/tracking_point/EdgeTrackingPoint.h"

#include <algorithm>
#include <cmath>

namespace keldra {

namespace {

// Fixed settings of the optimisations of both passes.
constexpr float kPoseSearchRange = 30.0f;
// Passed as the optimiser's rematchSteps for both stages of a pass; the refinement passes -1
// instead and keeps its matches as they are.
constexpr int kPoseRematchSteps = 4;
constexpr int kPoseMaxIterations = 20;
constexpr int kPoseSigmaScheduleSteps = 6;
// The trust radius and the minimum of 16 points below are also used by the refinement's options.
constexpr float kPoseTrustRadius = 10000.0f;
constexpr int kPoseMinPoints = 16;
// Strictness: its range, what a coarse pass after a failed frame and a fine pass inside the
// verification window add.
constexpr float kLeastStrictness = 0.5f;
// Strictness is turned into the optimiser's inlier limits: minInlierRatio = 0.5 × strictness and
// inlierCostFactor = 0.25 / strictness, so the clamp keeps the ratio within 0.25 to 1.0 and the
// cost factor within 0.125 to 0.5. For example, a configured 1.0 on a coarse pass after a failed
// frame becomes 1.1, giving a ratio of 0.55 and a cost factor of about 0.227.
constexpr float kMostStrictness = 2.0f;
constexpr float kStrictnessAfterFailure = 0.1f;
constexpr float kStrictnessWhileVerifying = 0.3f;
// The refinement: its robust-scale factor (the normal distribution's MAD factor), iterations,
// schedule, inlier limits, and the largest normalised motion it may add.
constexpr float kRefineSigmaFactor = 1.4826f;
constexpr int kRefineIterations = 10;
constexpr int kRefineSigmaScheduleSteps = 4;
constexpr float kRefineMinInlierRatio = 0.5f;
constexpr float kRefineInlierCostFactor = 0.35f;
constexpr float kRefineMaxDistance = 0.1f;
// KLT of the feature points: window side, search radius and borders.
constexpr int kHybridKltWindow = 12;
constexpr int kHybridKltRadius = 60;

// False for NaN, infinity, zero and negatives. A bounding-sphere radius that fails this turns the
// distance limit off.
bool positiveFinite(float value) {
    return std::isfinite(value) && value > 0.0f;
}

// Follows last frame's inliers; keeps no state between calls, shared by all object trackers.
LKTracker& hybridKltTracker() {
    // A function-local static: it is created on the first call and then shared by every
    // HybridTracker, which is why it must keep no per-tracker state.
    static LKTracker tracker;
    return tracker;
}

const SpatialKNNMatcher& hybridDescriptorMatcher() {
    static const SpatialKNNMatcher matcher;
    return matcher;
}

}  // namespace

// Built fresh on every call. The window, radius and borders are fixed here, and only the
// iteration, convergence and eigenvalue settings come from the configuration.
LKConfiguration HybridTracker::kltConfiguration() const {
    LKConfiguration klt;
    klt.windowSize = kHybridKltWindow;
    klt.maxIterations = configuration.KLT_MAX_ITERATIONS;
    klt.epsilon = configuration.KLT_EPSILON;
    klt.minEigExp = configuration.KLT_MIN_EIG_EXP;
    klt.minDetExp = configuration.KLT_MIN_DET_EXP;
    klt.stepSize = configuration.KLT_STEP_SIZE;
    klt.predictLevel = true;
    klt.radius = kHybridKltRadius;
    klt.minBorder = 1;
    klt.borderMargin = 3;
    klt.calcTargetOffset = false;
    return klt;
}

void HybridTracker::trackFeaturePoints(FeaturePointList& points, KeyFrame& keyFrame, KeyFrame& previous) {
    for (const std::shared_ptr<SDTrackingPoint>& point : points) {
        // Each point's found flag starts as last frame's inlier flag. Any point whose flag is
        // still false after the KLT steps goes to descriptor matching below.
        point->found = point->isInlier.load();
    }
    _kltPoints.clear();
    // When the last pose was not accepted, `_kltPoints` stays empty, so the verification below has
    // nothing to check.
    if (previousPoseAccepted) {
        for (const std::shared_ptr<SDTrackingPoint>& point : points) {
            if (point->isInlier) {
                _kltPoints.push_back(point);
            }
        }
        // `kltCounts` receives the KLT statistics for the frame, and the points are tracked with
        // `currentPose`.
        hybridKltTracker().trackPointsByLK(kltCounts.data(), _kltPoints, previous, keyFrame, currentPose,
                                           kltConfiguration());
    }
    // `KLT_VERI_THRES` is a float in the configuration and is widened to the double that the
    // verification expects.
    LKVerificationConfiguration verification;
    verification.minCorrelation = static_cast<double>(configuration.KLT_VERI_THRES);
    verification.patchSize = verificationPatchSize;
    verification.searchMargin = 1;
    hybridKltTracker().verifyKLTPoints(kltCounts.data(), _kltPoints, keyFrame, currentPose, verification);

    _matchPoints.clear();
    for (const std::shared_ptr<SDTrackingPoint>& point : points) {
        if (!point->found) {
            _matchPoints.push_back(point);
        }
    }
    // Matches only the points left unfound; `matchCounts` receives the matcher's statistics.
    hybridDescriptorMatcher().matchSpatially(matchCounts.data(), keyFrame, _matchPoints, true,
                                             configuration.MATCHING_RADIUS, configuration.MATCHING_THRESHOLD,
                                             configuration.MATCHING_RATIO, configuration.MATCHING_FIXED_RANGE, true,
                                             nullptr);
}

HybridTracker::OptimizerOptions HybridTracker::poseOptions(bool coarse, float levelRatio, bool secondStage,
                                                           bool firstStageSucceeded) const {
    // On the coarse pass every robust scale is widened by the level ratio. With
    // FEATURE_SIGMA_FIXED 2 and a ratio of 2, the feature scale runs from 6 down to 4, whereas the
    // fine pass runs from 4 down to 2.
    const float b = coarse ? levelRatio : 0.0f;
    float strictness = configuration.MODEL_BASED_ABORT_STRICTNESS;
    if (coarse && failedFrames > 0) {
        strictness += kStrictnessAfterFailure;
    }
    bool inlierGrid = false;
    // Only the fine pass of a recoverable start, on the frames after the first inside the
    // verification window, is made stricter and checks the inlier grid.
    if (recoverable && !coarse && verificationCount > 0 && verificationCount < verificationWindow) {
        strictness += kStrictnessWhileVerifying;
        inlierGrid = true;
    }
    strictness = std::clamp(strictness, kLeastStrictness, kMostStrictness);

    OptimizerOptions o;
    o.featureEstimator = EstimatorType::Tukey;
    o.edgeEstimator = EstimatorType::Tukey;
    o.featureSigmaFactor = configuration.CHI_ADAPTIVE;
    o.edgeSigmaFactor = configuration.CHI_ADAPTIVE;
    o.featureSigmaStart = 2.0f * configuration.FEATURE_SIGMA_FIXED + b;
    o.featureSigmaEnd = configuration.FEATURE_SIGMA_FIXED + b;
    o.edgeSigmaStart = 2.0f * configuration.EDGE_SIGMA_FIXED + b;
    o.edgeSigmaEnd = configuration.EDGE_SIGMA_FIXED + b;
    o.featureLowLevelsOnly = false;
    o.edgeOrientationWeight = configuration.EDGE_LAMBDA;
    o.edgeSearchRange = kPoseSearchRange;
    o.slidingEdgeDistance = configuration.SLIDING_EDGE_DIST;
    o.edgeTermWeight = configuration.EDGE_TERM_WEIGHT;
    o.pyramidLevel = coarse ? 1 : 0;
    o.rematchSteps = kPoseRematchSteps;
    o.maxIterations = kPoseMaxIterations;
    o.sigmaScheduleSteps = kPoseSigmaScheduleSteps;
    o.scaleJacobians = true;
    o.useGivenPose = true;
    o.useSigmaSchedule = false;
    o.checkValidity = true;
    o.usePoseInertia = false;
    o.initialTrustRadius = kPoseTrustRadius;
    o.maxRejectedSteps = 0;
    o.minPoints = kPoseMinPoints;
    o.minInlierRatio = 0.5f * strictness;
    o.inlierCostFactor = 0.25f / strictness;
    o.checkInlierGrid = inlierGrid;
    // Without a known extent there is no distance to limit.
    const float radius = objectScale.boundingSphereRadius;
    o.maxObjectDistance = positiveFinite(radius) ? configuration.MODEL_BASED_MAX_TRACKING_DISTANCE * radius : -1.0f;
    o.verbose = false;

    // The second stage caps both ends of its schedule at `sigmaEnd`, then widens the start by the
    // level ratio, unless this is a coarse pass whose first stage succeeded. Example for a fine
    // pass with EDGE_SIGMA_FIXED 2, sigmaEnd 3 and a ratio of 2: the end is min(2, 3) = 2 and the
    // start is min(4, 3) + 2 = 5.
    if (secondStage) {
        const float offset = coarse && firstStageSucceeded ? 0.0f : levelRatio;
        o.useSigmaSchedule = true;
        o.featureLowLevelsOnly = !coarse;
        o.edgeSigmaEnd = std::min(o.edgeSigmaEnd, sigmaEnd);
        o.featureSigmaEnd = std::min(o.featureSigmaEnd, sigmaEnd);
        o.edgeSigmaStart = std::min(o.edgeSigmaStart, sigmaEnd) + offset;
        o.featureSigmaStart = std::min(o.featureSigmaStart, sigmaEnd) + offset;
    }
    return o;
}

HybridTracker::OptimizerOptions HybridTracker::refineOptions() const {
    OptimizerOptions o;
    o.featureEstimator = EstimatorType::Tukey;
    o.edgeEstimator = EstimatorType::Tukey;
    o.featureSigmaFactor = kRefineSigmaFactor;
    o.edgeSigmaFactor = kRefineSigmaFactor;
    // The schedule starts one below the passes' final scale but never below REFINE_SIGMA. With
    // sigmaEnd 3 and REFINE_SIGMA 1, it runs from 2 down to 1; once sigmaEnd is at most
    // REFINE_SIGMA + 1, it is flat at REFINE_SIGMA.
    const float start = std::max(sigmaEnd - 1.0f, configuration.REFINE_SIGMA);
    o.featureSigmaStart = start;
    o.edgeSigmaStart = start;
    o.featureSigmaEnd = configuration.REFINE_SIGMA;
    o.edgeSigmaEnd = configuration.REFINE_SIGMA;
    o.featureLowLevelsOnly = true;
    o.edgeOrientationWeight = configuration.EDGE_LAMBDA;
    o.edgeSearchRange = kPoseSearchRange;
    o.slidingEdgeDistance = configuration.SLIDING_EDGE_DIST;
    o.edgeTermWeight = configuration.EDGE_TERM_WEIGHT;
    o.pyramidLevel = 0;
    o.rematchSteps = -1;
    o.maxIterations = kRefineIterations;
    o.sigmaScheduleSteps = kRefineSigmaScheduleSteps;
    o.scaleJacobians = true;
    o.useGivenPose = true;
    o.useSigmaSchedule = true;
    o.checkValidity = false;
    o.usePoseInertia = true;
    o.initialTrustRadius = kPoseTrustRadius;
    o.maxRejectedSteps = 0;
    o.minPoints = kPoseMinPoints;
    o.minInlierRatio = kRefineMinInlierRatio;
    o.inlierCostFactor = kRefineInlierCostFactor;
    o.checkInlierGrid = false;
    o.maxObjectDistance = -1.0f;
    o.verbose = false;
    return o;
}

bool HybridTracker::optimizePose(TooN::SE3<float>& pose, const OptimizerOptions& options) {
    return optimizer.optimize(pose, options);
}

bool HybridTracker::calculatePose(FeaturePointList& features, EdgePointList& edges, const GradientMatchImage& image,
                                  const CameraModel_<float>& camera, bool coarse) {
    // The frame is always set, but the optimiser is re-initialised at `currentPose` only when
    // `reinitializeOptimizer` asks for it. If the optimiser is still uninitialised, the pass fails
    // with the pose and statistics untouched.
    optimizer.setCurrentFrame(features, image, edges, camera);
    if (reinitializeOptimizer) {
        optimizer.initialize(camera, currentPose);
    }
    if (!optimizer.initialised) {
        return false;
    }
    // A frame without both edge levels has no level ratio to widen the scales by.
    float levelRatio = 0.0f;
    // Example: a 640-wide level 0 over a 320-wide level 1 gives a ratio of 2.
    if (image.levels.size() > 1 && image.levels[0].width() > 0 && image.levels[1].width() > 0) {
        levelRatio = static_cast<float>(image.levels[0].width()) / static_cast<float>(image.levels[1].width());
    }

    bool firstStageSucceeded = false;
    if (coarse) {
        // The first stage optimises a copy, so `currentPose` changes only on success. Its starting
        // scale and cost are recorded even when it fails.
        TooN::SE3<float> pose = currentPose;
        firstStageSucceeded = optimizePose(pose, poseOptions(true, levelRatio, false, false));
        sigmaBegin = std::max(optimizer.initialEdgeSigma, optimizer.initialFeatureSigma);
        costBegin = optimizer.initialCost;
        iterations += optimizer.iterations;
        if (firstStageSucceeded) {
            currentPose = pose;
            sigmaEnd = std::max(optimizer.finalEdgeSigma, optimizer.finalFeatureSigma);
        }
    }

    // The second stage starts from the first stage's pose when that stage succeeded, and from the
    // incoming pose otherwise. Iterations add up over both stages.
    TooN::SE3<float> pose = currentPose;
    const bool secondStageSucceeded = optimizePose(pose, poseOptions(coarse, levelRatio, true, firstStageSucceeded));
    iterations += optimizer.iterations;
    if (secondStageSucceeded) {
        currentPose = pose;
        costEnd = optimizer.finalCost;
        avgInlierCost = optimizer.avgEdgeInlierCost;
        // The min keeps `sigmaEnd` from growing within the frame. A coarse result of 3 followed by
        // a second-stage result of 4 leaves it at 3.
        sigmaEnd = std::min(std::max(optimizer.finalEdgeSigma, optimizer.finalFeatureSigma), sigmaEnd);
        if (!coarse) {
            // Only a successful fine pass hands its pose to the optimiser as the last frame's pose
            // and is then refined.
            optimizer.setLastFramePose(currentPose);
            refinePose(features, edges, image, camera);
        }
    }
    // A coarse pass counts as succeeded on its first stage alone, carrying that stage's pose.
    return firstStageSucceeded || secondStageSucceeded;
}

// The translation parts of the logarithms are compared relative to the length of `from`'s.
// Example: `from` at (0, 0, 2) and `to` 0.1 further along z gives 0.05; with a rotation difference
// of 0.05, the distance is sqrt(0.0025 + 0.0025) ≈ 0.071, within the 0.1 bound.
float HybridTracker::refinementDistance(const TooN::SE3<float>& from, const TooN::SE3<float>& to) {
    const TooN::Vector<6, float> a = from.ln();
    const TooN::Vector<6, float> c = to.ln();
    const float n = TooN::norm(a.slice<0, 3>());
    float sum = 0.0f;
    for (int i = 0; i < 3; ++i) {
        const float d = (a[i] - c[i]) / n;
        sum += d * d;
    }
    for (int i = 3; i < 6; ++i) {
        const float d = a[i] - c[i];
        sum += d * d;
    }
    return std::sqrt(sum);
}

void HybridTracker::refinePose(FeaturePointList& features, EdgePointList& edges, const GradientMatchImage& image,
                               const CameraModel_<float>& camera) {
    // The inlier flags come from the fine pass's second stage, and only those points take part in
    // the refinement.
    _inlierFeatures.clear();
    for (const std::shared_ptr<SDTrackingPoint>& point : features) {
        if (point->isInlier) {
            _inlierFeatures.push_back(point);
        }
    }
    _inlierEdges.clear();
    for (const std::shared_ptr<EdgeTrackingPoint>& point : edges) {
        if (point->isInlier) {
            _inlierEdges.push_back(point);
        }
    }
    // This replaces the optimiser's frame with the inlier lists. They stay in place until the next
    // calculatePose sets the full lists again.
    optimizer.setCurrentFrame(_inlierFeatures, image, _inlierEdges, camera);
    TooN::SE3<float> refined = currentPose;
    // A distance that is not a number (a pose at the object's origin) keeps the pose too.
    if (optimizePose(refined, refineOptions()) && refinementDistance(currentPose, refined) <= kRefineMaxDistance) {
        currentPose = refined;
    }
}

}  // namespace keldra
