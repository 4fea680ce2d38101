// Point tracking, coarse and fine pose estimation and the tracking decision of one frame.
#include "engine/slam_tracking/SlamDescriptorTracker.h"

#include "engine/diagnostics/TrackingDebugMessage.h"
#include "engine/foundation/SaturatingCast.h"
#include "engine/foundation/ScaledSubImage.h"
#include "engine/matching/SpatialKNNMatcher.h"
#include "engine/optimization/EstimatorType.h"
#include "engine/slam_tracking/LKTracker.h"

#include <TooN/so3.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace keldra {

namespace {

// Pose estimates: iterations of a coarse and of a fine estimate, and what an accepted one needs.
constexpr int kCoarseIterations = 10;
constexpr int kFineIterations = 30;
// An estimate passes only with at least kMinPoseInliers inliers and an inlier ratio strictly above
// kMinPoseInlierRatio; calculatePose checks both.
constexpr int kMinPoseInliers = 17;
constexpr double kMinPoseInlierRatio = 0.5;
// A fixed map whose camera moves less than this (the motion model's average) while only the
// coarse pose is found snaps back, and is lost on the fifth such frame in a row.
constexpr double kSnapBackMotion = 0.007;
constexpr int kSnapBackFrames = 4;
// The pose filter restarts when the rotation vector jumps further than this.
constexpr float kFilterRotationJump = 2.0f;
// Scene levels the per-level counters and KLT know.
constexpr int kCountedLevels = 4;

// Guards every index into the four-element per-level counters, rejecting negative levels as well
// as levels from kCountedLevels up.
bool countedLevel(int level) {
    return level >= 0 && level < kCountedLevels;
}

// The KLT tracker of every SLAM tracker, and the one that cuts verification patches after an
// accepted pose; neither keeps state between calls.
LKTracker& kltTracker() {
    // A function-local static, built on the first call and shared by every tracker in the process.
    static LKTracker tracker;
    return tracker;
}

// A separate instance, so cutting patches never uses the object that does KLT tracking.
LKTracker& patchCutter() {
    static LKTracker tracker;
    return tracker;
}

const SpatialKNNMatcher& descriptorMatcher() {
    static const SpatialKNNMatcher matcher;
    return matcher;
}

// Sums two neighbouring levels of a per-level counter: first 0 adds levels 0 and 1, first 2 adds
// levels 2 and 3.
int sumOfLevels(const std::array<int, 4>& counts, std::size_t first) {
    return counts[first] + counts[first + 1];
}

}  // namespace

// Falls back to a unit scale when the level lies outside the keyframe's levels or either factor is
// zero, negative or not finite, so callers that divide by the result, as reEvaluatePts does,
// always divide by a positive finite number.
TooN::Vector<2, float> SlamDescriptorTracker::levelScaleOf(const KeyFrame& keyFrame, int level) {
    const std::vector<Level>& levels = keyFrame->levels;
    if (level < 0 || static_cast<std::size_t>(level) >= levels.size()) {
        return TooN::makeVector(1.0f, 1.0f);
    }
    const TooN::Vector<2, float>& factors = levels[static_cast<std::size_t>(level)].getScaleFactors();
    const auto usable = [](float value) { return std::isfinite(value) && value > 0.0f; };
    if (!usable(factors[0]) || !usable(factors[1])) {
        return TooN::makeVector(1.0f, 1.0f);
    }
    return factors;
}

// Only the search radius depends on the resolution factor: a KLT_RADIUS of 20 at factor 0.5 gives
// 10. Extended tracking sets -1 instead, and level prediction is off in extended tracking and in
// low-power mode.
LKConfiguration SlamDescriptorTracker::kltConfiguration(float factor) const {
    LKConfiguration klt;
    klt.windowSize = 12;
    klt.maxIterations = config.KLT_MAX_ITERATIONS;
    klt.epsilon = config.KLT_EPSILON;
    klt.minEigExp = config.KLT_MIN_EIG_EXP;
    klt.minDetExp = config.KLT_MIN_DET_EXP;
    klt.stepSize = config.KLT_STEP_SIZE;
    klt.predictLevel = !extendedTracking && !lowPower;
    klt.radius = extendedTracking ? -1 : saturatingCast<int>(static_cast<float>(config.KLT_RADIUS) * factor);
    klt.minBorder = 1;
    klt.borderMargin = 3;
    klt.calcTargetOffset = config.CALC_TARGET_OFFSET;
    return klt;
}

// Low-power mode never verifies; extended tracking verifies when its own flag is set or the map is
// an object map, and fixed tracking follows FIXED_MAP_VERIFY_KLT_POINTS.
bool SlamDescriptorTracker::verifiesKLTPoints() const {
    if (lowPower) {
        return false;
    }
    return extendedTracking ? config.EXTEND_MAP_VERIFY_KLT_POINTS || isObjectMap() : config.FIXED_MAP_VERIFY_KLT_POINTS;
}

LKVerificationConfiguration SlamDescriptorTracker::verificationConfiguration() const {
    LKVerificationConfiguration verification;
    // Object maps accept patches with a slightly lower correlation than other maps.
    verification.minCorrelation = isObjectMap() ? 0.8 : 0.85;
    verification.patchSize = kVerificationPatchSize;
    verification.searchMargin = 1;
    return verification;
}

// Of the fixed-map parameters only the radius scales with the resolution factor.
SlamDescriptorTracker::MatchingParameters SlamDescriptorTracker::fixedMapMatching(float factor) const {
    MatchingParameters parameters;
    parameters.threshold = config.FIXED_MAP_MATCHING_THRESHOLD;
    parameters.ratio = config.FIXED_MAP_MATCHING_RATIO;
    parameters.radius = saturatingCast<int>(static_cast<float>(config.FIXED_MAP_MATCHING_RADIUS) * factor);
    parameters.fixedRange = config.FIXED_MAP_MATCHING_FIXED_RANGE;
    return parameters;
}

// Maps that are not object maps always use the instant parameters, unscaled and untouched by
// snap-back. Object maps use the extended parameters once extended tracking is past its first
// frame, otherwise the fixed-map ones; while snapping back, the threshold, ratio and scaled radius
// are replaced by the snap-back values and fixedRange stays as chosen.
SlamDescriptorTracker::MatchingParameters SlamDescriptorTracker::matchingParameters(float factor) const {
    MatchingParameters parameters;
    if (!isObjectMap()) {
        parameters.threshold = config.INSTANT_MATCHING_THRESHOLD;
        parameters.ratio = config.INSTANT_MATCHING_RATIO;
        parameters.radius = config.INSTANT_MATCHING_RADIUS;
        parameters.fixedRange = config.INSTANT_MATCHING_FIXED_RANGE;
        return parameters;
    }
    if (extendedTracking && !justInitialized) {
        parameters.threshold = config.EXTEND_MAP_MATCHING_THRESHOLD;
        parameters.ratio = config.EXTEND_MAP_MATCHING_RATIO;
        parameters.radius = config.EXTEND_MAP_MATCHING_RADIUS;
        parameters.fixedRange = config.EXTEND_MAP_MATCHING_FIXED_RANGE;
    } else {
        parameters = fixedMapMatching(factor);
    }
    if (snapBackCount != 0) {
        parameters.threshold = config.FIXED_MAP_MATCHING_SNAP_BACK_THRESHOLD;
        parameters.ratio = config.FIXED_MAP_MATCHING_SNAP_BACK_RATIO;
        parameters.radius =
            saturatingCast<int>(static_cast<float>(config.FIXED_MAP_MATCHING_SNAP_BACK_RADIUS) * factor);
    }
    return parameters;
}

bool SlamDescriptorTracker::trackPoints(KeyFrame& keyFrame, TooN::SE3<float> framePose, const PointList& points) {
    // The map is cleared at the start of every frame over stride times height, padding included;
    // outside extended tracking nothing refills it, so checkPointCoverage2 then counts every
    // feature's cell as uncovered.
    if (coverageMap.data != nullptr) {
        std::fill(coverageMap.data, coverageMap.data + static_cast<std::size_t>(coverageMap.stride) * coverageMap.height,
                  0);
    }
    _kltPoints.clear();
    // On the first frame after initialisation KLT is skipped and _kltPoints stays empty, so points
    // go to descriptor matching according to their found flags alone.
    if (!justInitialized) {
        for (const std::shared_ptr<SDTrackingPoint>& point : points) {
            // Only inliers of the previous estimate below kCountedLevels are followed by KLT; the
            // tracker writes its found counts into frameCounters.kltFound.
            if (point->isInlier && point->sceneLevel < kCountedLevels) {
                _kltPoints.push_back(point);
            }
        }
        kltTracker().trackPointsByLK(frameCounters.kltFound.data(), _kltPoints, lastFrame, keyFrame, framePose,
                                     kltConfiguration(resolutionFactorOf(keyFrame)));
    }
    if (verifiesKLTPoints()) {
        kltTracker().verifyKLTPoints(frameCounters.kltFound.data(), _kltPoints, keyFrame, framePose,
                                     verificationConfiguration());
    }
    _descriptorPoints.clear();
    // Every point on a counted level counts as attempted, however it is then tracked; points KLT
    // did not find, and all points above the counted levels, are matched by descriptor and marked
    // as not KLT-tracked.
    for (const std::shared_ptr<SDTrackingPoint>& point : points) {
        const int level = point->sceneLevel;
        if (countedLevel(level)) {
            ++frameCounters.attempted[static_cast<std::size_t>(level)];
        }
        if (!point->found || level >= kCountedLevels) {
            _descriptorPoints.push_back(point);
            point->isKLTTracked = false;
        } else {
            point->isKLTTracked = true;
        }
    }
    trackPointsByDescriptor(_descriptorPoints, keyFrame);
    // Filled after descriptor matching, so the coverage includes points found either way.
    if (extendedTracking) {
        fillCoverageMap(points);
    }
    return true;
}

// The mask view spans the whole tracking mask at scale 1; unmasked matching passes a null pointer
// instead, and found counts go into frameCounters.descFound.
void SlamDescriptorTracker::matchDescriptors(PointList& points, KeyFrame& keyFrame,
                                             const MatchingParameters& parameters, bool masked,
                                             bool withOutlierRemoval) {
    const Image<unsigned char>& trackingMask = pointSelector.trackingMask;
    const ScaledSubImage<unsigned char> maskView(trackingMask, 1.0f, 0, 0, trackingMask.width, trackingMask.height);
    const ScaledSubImage<unsigned char>* mask = masked ? &maskView : nullptr;
    int* found = frameCounters.descFound.data();
    if (withOutlierRemoval) {
        descriptorMatcher().matchSpatiallyWithOutlierRemoval(found, keyFrame, points, true, parameters.radius,
                                                             parameters.threshold, parameters.ratio,
                                                             parameters.fixedRange, true, mask);
    } else {
        descriptorMatcher().matchSpatially(found, keyFrame, points, true, parameters.radius, parameters.threshold,
                                           parameters.ratio, parameters.fixedRange, true, mask);
    }
}

void SlamDescriptorTracker::trackPointsByDescriptor(PointList& points, KeyFrame& keyFrame) {
    const MatchingParameters parameters = matchingParameters(resolutionFactorOf(keyFrame));
    // Outlier removal runs only for an object map in fixed tracking with
    // FIXED_MAP_ORIENTATION_OUTLIER_REMOVAL set, and then the keyframe is given the current pose
    // before matching.
    const bool withOutlierRemoval = isObjectMap() && !extendedTracking && config.FIXED_MAP_ORIENTATION_OUTLIER_REMOVAL;
    if (withOutlierRemoval) {
        keyFrame.setCamFromWorld(pose);
    }
    // Matching is masked except on the first frame after initialisation and in extended tracking.
    matchDescriptors(points, keyFrame, parameters, !justInitialized && !extendedTracking, withOutlierRemoval);
}

// The coarse estimate starts from the current pose and, if accepted, becomes both the pose and the
// fine estimate's start; a rejected fine estimate leaves the pose at the coarse result, or
// unchanged when both fail.
void SlamDescriptorTracker::coarseAndFinePoseEstimation(PointList& coarse, PointList& fine, KeyFrame& keyFrame) {
    TooN::SE3<float> coarsePose = pose;
    TooN::SE3<float> finePose = pose;
    const bool restoresCoarsePoints = !extendedTracking && isObjectMap();
    // Found flags are saved before the coarse estimate because a rejected estimate clears them;
    // after an accepted fine estimate reEvaluatePts uses the saved flags to restore coarse points
    // that lie within the fine estimate's radius.
    if (restoresCoarsePoints) {
        saveFoundFlags(coarse, _coarseFoundFlags);
    }
    coarsePoseFound = calculatePose(coarse, keyFrame, coarsePose, true, nullptr);
    if (coarsePoseFound) {
        pose = coarsePose;
        finePose = coarsePose;
    }
    if (snapBackCount != 0) {
        // While snapping back the fine points relock by their descriptors.
        for (const std::shared_ptr<SDTrackingPoint>& point : fine) {
            // Clearing found drops these points from the fine estimate below, because
            // calculatePose feeds only found points to the estimator.
            if (point->isKLTTracked) {
                point->isKLTTracked = false;
                point->usePatchViewpoint = false;
                point->isInlier = false;
                point->found = false;
            }
        }
    }
    // Receives the estimator's threshold; zero, as set before estimating, means no re-evaluation.
    float radius = 0.0f;
    finePoseFound = calculatePose(fine, keyFrame, finePose, false, &radius);
    if (finePoseFound && radius != 0.0f && restoresCoarsePoints) {
        reEvaluatePts(radius, coarse, finePose, _coarseFoundFlags, keyFrame);
    }
    if (finePoseFound) {
        pose = finePose;
    }
}

// Feeds only found points to the estimator, as raw pointers, but sets the level scale of every
// point; for object maps, or extended maps with EXTEND_MAP_POSE_LOSS_SCALE_DESC,
// descriptor-matched points get a loss scale of true and KLT-tracked ones false.
bool SlamDescriptorTracker::calculatePose(PointList& points, KeyFrame& keyFrame, TooN::SE3<float>& estimate,
                                          bool coarse, float* reEvaluationRadius) {
    const TooN::SE3<float> start = estimate;
    _estimatorPoints.clear();
    for (const std::shared_ptr<SDTrackingPoint>& point : points) {
        if (point->found) {
            _estimatorPoints.push_back(point.get());
        }
    }
    const bool scalesDescriptorLoss = isObjectMap() || (extendedTracking && config.EXTEND_MAP_POSE_LOSS_SCALE_DESC);
    for (const std::shared_ptr<SDTrackingPoint>& point : points) {
        point->levelScale = levelScaleOf(keyFrame, point->sceneLevel);
        if (scalesDescriptorLoss) {
            point->lossScale = !point->isKLTTracked;
        }
    }

    // Loss sigma and outlier threshold both scale with the resolution factor and the estimator
    // takes the threshold squared: a threshold of 4 at factor 0.5 becomes 2, squared 4.
    const double factor = static_cast<double>(resolutionFactorOf(keyFrame));
    estimator->iterationCount = coarse ? kCoarseIterations : kFineIterations;
    double outlierThreshold = 0.0;
    if (isObjectMap()) {
        estimator->setUseAdaptiveSigma(true);
        estimator->estimatorType = static_cast<EstimatorType>(config.FIXED_MAP_POSE_LOSS_FUNC);
        estimator->lossSigma = config.FIXED_MAP_POSE_LOSS_SIGMA * factor;
        outlierThreshold = config.FIXED_MAP_POSE_OUTLIER_THRESHOLD * factor;
    } else {
        estimator->setUseAdaptiveSigma(config.EXTEND_MAP_POSE_ADAPTIVE_SIGMA);
        estimator->estimatorType = static_cast<EstimatorType>(config.EXTEND_MAP_POSE_LOSS_FUNC);
        estimator->lossSigma = config.EXTEND_MAP_POSE_LOSS_SIGMA * factor;
        outlierThreshold = config.EXTEND_MAP_POSE_OUTLIER_THRESHOLD * factor;
    }
    estimator->squaredErrorThreshold = outlierThreshold * outlierThreshold;

    // An empty list leaves the result as the last estimate left it.
    _poseResult.inlierCount = 0;
    _poseResult.inlierRatio = 0.0;
    _poseResult.threshold = 0.0f;
    estimator->estimatePose(keyFrame, _estimatorPoints, estimate, _poseResult);
    if (reEvaluationRadius != nullptr) {
        *reEvaluationRadius = _poseResult.threshold;
    }
    // Both bounds must hold: 20 inliers at ratio 0.6 is accepted, while 20 at 0.5 or 16 at 0.9 is
    // rejected. On rejection the estimate returns to its start and every point in the list, found
    // or not, loses its found, inlier, viewpoint and KLT flags.
    const bool accepted = _poseResult.inlierCount >= kMinPoseInliers && _poseResult.inlierRatio > kMinPoseInlierRatio;
    if (!accepted) {
        estimate = start;
        for (const std::shared_ptr<SDTrackingPoint>& point : points) {
            point->found = false;
            point->isInlier = false;
            point->usePatchViewpoint = false;
            point->isKLTTracked = false;
        }
        return false;
    }

    // Patches are cut at the accepted estimate, and only extended tracking marks inliers to use
    // the patch viewpoint. Each inlier on a counted level is counted as a KLT or descriptor
    // inlier, and again in the initialised counters when its map point is initialised;
    // checkAddKeyFrame reads those.
    patchCutter().createKLTVerificationPatches(points, keyFrame, estimate, kVerificationPatchSize);
    for (const std::shared_ptr<SDTrackingPoint>& point : points) {
        point->usePatchViewpoint = extendedTracking && point->isInlier;
        const int level = point->sceneLevel;
        if (!point->isInlier || !countedLevel(level)) {
            continue;
        }
        const auto l = static_cast<std::size_t>(level);
        // Also before the map is initialised: a young map that tracks on few initialised points
        // asks for the keyframes that initialise more.
        const bool onInitialized = point->isMapPointInitialized();
        if (point->isKLTTracked) {
            ++frameCounters.kltInliers[l];
            frameCounters.kltInliersInitialized[l] += onInitialized ? 1 : 0;
        } else {
            ++frameCounters.descInliers[l];
            frameCounters.descInliersInitialized[l] += onInitialized ? 1 : 0;
        }
    }
    return true;
}

// The flags are index-aligned with the list, and reEvaluatePts pairs them by index.
void SlamDescriptorTracker::saveFoundFlags(const PointList& points, std::vector<bool>& flags) {
    flags.clear();
    for (const std::shared_ptr<SDTrackingPoint>& point : points) {
        flags.push_back(point->found);
    }
}

// Only points found before the coarse estimate are tested: each is projected by the fine pose and
// its residual divided by its level scale. With radius 3, a residual of (2, 2) gives 8 < 9, so the
// point becomes found and inlier again. Points at or behind the camera, or with a non-finite
// depth, are skipped, and no flag is ever cleared here.
void SlamDescriptorTracker::reEvaluatePts(float radius, const PointList& coarse, const TooN::SE3<float>& finePose,
                                          const std::vector<bool>& flags, KeyFrame& keyFrame) {
    const float r2 = radius * radius;
    const CameraModel_<float>& camera = keyFrame->cameraModel;
    const std::size_t count = std::min(coarse.size(), flags.size());
    for (std::size_t i = 0; i < count; ++i) {
        if (!flags[i]) {
            continue;
        }
        SDTrackingPoint& point = *coarse[i];
        const TooN::Vector<3, float> inCamera = finePose * point.worldPos;
        if (!(inCamera[2] > 0.0f)) {
            continue;
        }
        TooN::Vector<2, float> projected;
        camera.projectPt(TooN::makeVector(inCamera[0] / inCamera[2], inCamera[1] / inCamera[2]), projected);
        const TooN::Vector<2, float> scale = levelScaleOf(keyFrame, point.sceneLevel);
        const float dx = (point.pixFound[0] - projected[0]) / scale[0];
        const float dy = (point.pixFound[1] - projected[1]) / scale[1];
        if (r2 > dx * dx + dy * dy) {
            point.isInlier = true;
            point.found = true;
        }
    }
}

// The debug message lists levels 2 and 3, then levels 0 and 1. trackingState is 1 with a fine
// pose, 0 with only a coarse one and -1 with neither; only a fine pose goes through the filter.
void SlamDescriptorTracker::evaluatePoseEstimation(KeyFrame& keyFrame) {
    const FrameCounters& c = frameCounters;
    debugMessage.clear();
    appendTrackingDebugMessage(debugMessage, sumOfLevels(c.attempted, 2), sumOfLevels(c.kltFound, 2),
                               sumOfLevels(c.kltInliers, 2), sumOfLevels(c.descFound, 2),
                               sumOfLevels(c.descInliers, 2));
    debugMessage += '\n';
    appendTrackingDebugMessage(debugMessage, sumOfLevels(c.attempted, 0), sumOfLevels(c.kltFound, 0),
                               sumOfLevels(c.kltInliers, 0), sumOfLevels(c.descFound, 0),
                               sumOfLevels(c.descInliers, 0));

    if (finePoseFound) {
        trackingState = 1;
        filterTrackingPose();
    } else {
        trackingState = coarsePoseFound ? 0 : -1;
    }

    // On the first frame after initialisation a coarse pose keeps an object map in fixed tracking
    // active; an extended object map needs a fine pose on every frame, and any other map stays
    // active with either pose.
    if (justInitialized) {
        active = finePoseFound || (isObjectMap() && coarsePoseFound && !extendedTracking);
    } else if (isObjectMap() && extendedTracking) {
        active = finePoseFound;
    } else {
        active = coarsePoseFound || finePoseFound;
    }

    // Snap-back applies only to fixed tracking with a coarse but no fine pose and little average
    // motion; any other frame resets the count.
    if (coarsePoseFound && !finePoseFound && !extendedTracking && motionModel.averageMotion < kSnapBackMotion) {
        // The count is post-incremented: frames one to four in a row see 0 to 3 and stay active,
        // and the fifth sees 4 and goes inactive.
        if (snapBackCount++ >= kSnapBackFrames) {
            active = false;
        }
    } else {
        snapBackCount = 0;
    }

    // A lost frame with an external pose and a known alignment takes its pose from the external
    // pose and is flagged as coarse only; externalPoseFrames counts such frames in a row, and
    // trackWithEPPPose and updateScaleAndTargetPose read it.
    if (keyFrame.hasExternalPose() && alignmentKnown && !active) {
        pose = poseFromExternalPose(keyFrame.getExternalPose());
        finePoseFound = false;
        coarsePoseFound = true;
        active = true;
        ++externalPoseFrames;
    } else {
        externalPoseFrames = 0;
    }

    // justInitialized is cleared last, so it holds for exactly one evaluation; the motion model
    // skips that frame and every low-power frame.
    lastFrame = keyFrame;
    if (!lowPower && !justInitialized) {
        motionModel.update(pose);
    }
    justInitialized = false;
}

// With externalScale 2, a composed translation of (4, 0, 0) becomes (2, 0, 0).
TooN::SE3<float> SlamDescriptorTracker::poseFromExternalPose(const TooN::SE3<float>& externalPose) const {
    TooN::SE3<float> fromExternal = externalPose * alignment;
    fromExternal.get_translation() /= static_cast<float>(externalScale);
    return fromExternal;
}

// Filtering runs only for object maps in fixed tracking with OBJECT_POSE_FILTER; otherwise the
// history is dropped, so a later filter starts from nothing.
void SlamDescriptorTracker::filterTrackingPose() {
    if (extendedTracking || !isObjectMap() || !config.OBJECT_POSE_FILTER) {
        poseHistory.clear();
        return;
    }
    SavGolFilter::Sample sample;
    // Each sample holds the translation, then the rotation vector; a jump from (0, 0, 1.5) to (0,
    // 0, -1.5) has length 3 and restarts the history.
    sample.slice<0, 3>() = pose.get_translation();
    sample.slice<3, 3>() = pose.get_rotation().ln();
    if (!poseHistory.empty()) {
        const TooN::Vector<3, float> jump = poseHistory.back().slice<3, 3>() - sample.slice<3, 3>();
        if (std::sqrt(jump * jump) > kFilterRotationJump) {
            poseHistory.clear();
        }
    }
    poseHistory.push_back(sample);
    SavGolFilter::Sample filtered;
    // When the filter gives no result the pose stays unfiltered.
    if (poseFilter.applyFilter(poseHistory, filtered)) {
        pose = TooN::SE3<float>(TooN::SO3<float>(TooN::Vector<3, float>(filtered.slice<3, 3>())),
                                filtered.slice<0, 3>());
    }
    // Trimming once the history reaches the filter's length leaves one sample fewer, so after the
    // next push the filter again sees a full window.
    if (poseHistory.size() >= poseFilter.weights.size()) {
        poseHistory.erase(poseHistory.begin());
    }
}

// Each found point adds 1 to its 3 by 3 neighbourhood, clipped at the border, and 1 more to its
// own cell, which thus reaches 2. checkPointCoverage2 treats cells of at most 1 as uncovered, so a
// cell is covered when a point falls in it or it neighbours at least two points.
void SlamDescriptorTracker::fillCoverageMap(const PointList& points) {
    const int columns = coverageMap.width;
    const int rows = coverageMap.height;
    if (coverageMap.data == nullptr || columns <= 0 || rows <= 0) {
        return;
    }
    for (const std::shared_ptr<SDTrackingPoint>& point : points) {
        if (!point->found) {
            continue;
        }
        const float x = point->pixFound[0] * coverageScaleX;
        const float y = point->pixFound[1] * coverageScaleY;
        if (!std::isfinite(x) || !std::isfinite(y)) {
            continue;
        }
        const int cx = static_cast<int>(std::clamp(x, 0.0f, static_cast<float>(columns - 1)));
        const int cy = static_cast<int>(std::clamp(y, 0.0f, static_cast<float>(rows - 1)));
        for (int row = std::max(cy - 1, 0); row <= std::min(cy + 1, rows - 1); ++row) {
            for (int column = std::max(cx - 1, 0); column <= std::min(cx + 1, columns - 1); ++column) {
                ++*coverageMap.ptr(column, row);
            }
        }
        ++*coverageMap.ptr(cx, cy);
    }
}

}  // namespace keldra
