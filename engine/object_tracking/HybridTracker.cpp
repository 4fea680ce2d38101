// Construction, the TrackerBase operations, the frame loop and the preparation of the next frame.
#include "engine/object_tracking/HybridTracker.h"

#include "common/timing/Timer.h"
#include "engine/image_tracking/InitResult.h"
#include "engine/image_tracking/MultiFrame.h"
#include "engine/image_tracking/TrackMode.h"
#include "engine/map/Map.h"
#include "engine/map/MapReader.h"
#include "engine/object_tracking/GradientMatchImage.h"
#include "engine/object_tracking/OptimizerPose.h"
#include "engine/slam_tracking/LKTracker.h"
#include "engine/tracking_point/EdgeTrackingPoint.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <utility>

namespace keldra {

namespace {

// The init kind whose tracking ends at the first loss instead of searching again.
constexpr std::int32_t kHybridUnrecoverableStart = 3;
// Selection around a pose after a (re)start: the local points refreshed there, all of them, new
// ones by level group and score; while tracking, new ones by level group and score only.
constexpr int kHybridRestartSelection = SDTrackingPointSelector::SELECT_UPDATE_LOCAL_POINTS |
                                        SDTrackingPointSelector::SELECT_COARSE_FINE |
                                        SDTrackingPointSelector::SELECT_ALL_LOCAL_POINTS;
constexpr int kHybridTrackingSelection = SDTrackingPointSelector::SELECT_COARSE_FINE;
// Frames a platform pose may bridge, and the tracked frames it needs before it may.
constexpr int kHybridBridgedFrames = 5;
constexpr int kHybridFramesBeforeBridging = 6;
// A fine pass that keeps fewer than this share of the previous frame's inlier feature points,
// when that frame had at least kHybridCollapseFrom of them, is checked against the map's
// features before it is accepted. After a sudden motion the KLT verification at the predicted
// pose drops every point the prediction misplaces, the few points left cannot hold the pose,
// and on a textured object the edge checks alone pass for poses centimetres off.
constexpr float kHybridCollapsedShare = 0.25f;
constexpr int kHybridCollapseFrom = 32;
// Share of passed verifications the window needs.
constexpr float kHybridVerifiedShare = 0.55f;

// Whether the six values of both poses' logarithms are equal.
bool sameLogarithm(const TooN::SE3<float>& a, const TooN::SE3<float>& b) {
    // Exact comparison: any NaN in either logarithm makes the poses differ, so the frame is
    // prepared again.
    const TooN::Vector<6, float> la = a.ln();
    const TooN::Vector<6, float> lb = b.ln();
    for (int i = 0; i < 6; ++i) {
        if (!(la[i] == lb[i])) {
            return false;
        }
    }
    return true;
}

// Counts the `isInlier` flags left by the last pose optimisation.
int inlierCount(const HybridTracker::FeaturePointList& points) {
    return static_cast<int>(std::count_if(points.begin(), points.end(),
                                          [](const std::shared_ptr<SDTrackingPoint>& point) { return point->isInlier.load(); }));
}

// The KLT tracker that patches are cut with; it keeps no state between calls.
LKTracker& hybridPatchCutter() {
    // Function-local static, so one instance is built on first use and shared by every tracker.
    static LKTracker tracker;
    return tracker;
}

}  // namespace

HybridTracker::HybridTracker(TrackerType type, std::int64_t datasetId, Map& map, bool synchronous, int trackerNumber,
                             bool extended)
    : TrackerBase(type, datasetId),
      map(map),
      trackerNumber(trackerNumber),
      pointManager(map),
      pointSelector(pointManager, extended),
      mapper(map, &pointManager, synchronous, static_cast<long>(trackerNumber)) {
    // One extra slot because verification pushes before it erases, so the history briefly holds
    // verificationWindow + 1 entries.
    relationHistory.reserve(kRecentRelationSamples + 1);
    verificationHistory.reserve(static_cast<std::size_t>(verificationWindow) + 1);
    {
        const MapReader reader(map);
        mapName = reader.getName();
    }
    // Example: an unnamed map with tracker number 2 is named "hybrid_2".
    if (mapName.empty()) {
        mapName = "hybrid";
    }
    trackerName = mapName + "_" + std::to_string(trackerNumber);
    targetState.targetProperties.name = mapName;
    targetState.trackerNumber = trackerNumber;
    pointManager.trackMode = static_cast<int>(TrackMode::ObjectMap);
    mapper.refreshMapInfo();
    // reset leaves the tracker inactive; run does nothing until initTracking.
    reset();
}

HybridTracker::~HybridTracker() = default;

std::shared_ptr<EdgeModel> HybridTracker::currentEdgeModel() const {
    const MapReader reader(map);
    return reader.get().getEdgeModel();
}

void HybridTracker::initTracking(const CameraModel_<float>& camera, InitResult& result) {
    pointSelector.setCameraModel(camera, 1.0f);
    const std::shared_ptr<EdgeModel> edgeModel = currentEdgeModel();
    if (edgeModel) {
        edgeModel->init(camera.cameraWidth, camera.cameraHeight, camera);
    }
    // An unrecoverable start tracks from the given pose directly. A recoverable one only records a
    // finite pose as the alignment, from which prepareForNextFrame builds the restart prediction.
    recoverable = result.initKind != kHybridUnrecoverableStart;
    if (!recoverable) {
        predictedPose = result.pose;
    } else if (isFinitePose(result.pose)) {
        alignmentPose = result.pose;
    }
    framesRun = 0;
    // Both at -1, so restartMoves stays false until two alignment updates arrive on consecutive
    // frames.
    alignmentFrame = -1;
    previousAlignmentFrame = -1;
    frameTracked = false;
    previousPoseAccepted = false;
    reinitializeOptimizer = true;
    trackerActive = true;
    initialised = true;
    // run returns at once until prepareForNextFrame has selected points for the prediction.
    framePrepared = false;
    bothPassesSucceeded = false;
    failedFrames = 0;
    trackedFrames = 0;
    previousFeatureInliers = 0;
    verificationCount = 0;
    verificationHistory.clear();
    {
        const MapReader reader(map);
        if (const std::shared_ptr<EdgeModel>& model = reader.get().getEdgeModel()) {
            objectScale = model->scale;
        }
    }
    updateTargetState(result.firstKeyFrame);
}

void HybridTracker::resetFrameStatistics() {
    iterations = 0;
    costBegin = 0.0f;
    costEnd = 0.0f;
    sigmaBegin = 0.0f;
    avgInlierCost = 0.0f;
    sigmaEnd = std::numeric_limits<float>::max();
    matchCounts.fill(0);
    kltCounts.fill(0);
    lastRunMilliseconds = 0.0;
}

bool HybridTracker::externalPoseUsable(const KeyFrame& keyFrame) const {
    return keyFrame.hasExternalPose() && externalRelationValid && isFinitePose(keyFrame.getExternalPose());
}

TooN::SE3<float> HybridTracker::poseFromExternalPose(const TooN::SE3<float>& external) const {
    const TooN::SE3<float> composed = external * externalRelation;
    return TooN::SE3<float>(composed.get_rotation(), composed.get_translation() / static_cast<float>(scale));
}

bool HybridTracker::run(MultiFrame& frames) {
    // An ended tracker stays as it ended.
    if (!initialised || !trackerActive) {
        return false;
    }
    // An unprepared frame is not counted in framesRun and changes no state.
    if (!framePrepared || frames.keyFrames.empty()) {
        return trackerActive;
    }
    ovrix::common_code::Timer timer;
    timer.start();
    resetFrameStatistics();
    KeyFrame& keyFrame = frames.keyFrames.front();
    if (keyFrame->levels.empty() || keyFrame.getLevel(0).image.width <= 0) {
        return true;
    }
    const CameraModel_<float>& camera = keyFrame->cameraModel;
    const std::shared_ptr<EdgeModel> edgeModel = currentEdgeModel();
    pointSelector.setCameraModel(camera, 1.0f);
    if (edgeModel) {
        edgeModel->cameraModel = camera;
    }

    const bool externalUsable = externalPoseUsable(keyFrame);
    // After a failed frame, the platform's pose replaces the motion prediction as the starting
    // point.
    if (externalUsable && failedFrames != 0) {
        predictedPose = poseFromExternalPose(keyFrame.getExternalPose());
    }
    currentPose = predictedPose;

    bool coarseSucceeded = false;
    bool fineSucceeded = false;
    {
        // The mapper's refresh of the local points writes the positions the steps below read.
        const std::lock_guard<std::recursive_mutex> points(pointManager.updateMutex);
        trackFeaturePoints(featurePoints, keyFrame, previousKeyFrame);
        const GradientMatchImage& image = edgeExtractor.extract(keyFrame);
        if (edgeModel) {
            edgeModel->refreshProjectedLineModel(currentPose);
            edgeModel->selectEdgeTrackingPoints();
            edgePoints = edgeModel->selectedEdgeTrackingPoints;
        } else {
            edgePoints.clear();
        }
        // The fine pass runs even when the coarse one fails. On success, the edge points are first
        // reprojected at the refined pose, so the fine pass starts from it.
        coarseSucceeded = calculatePose(featurePoints, edgePoints, image, camera, true);
        if (coarseSucceeded) {
            for (const std::shared_ptr<EdgeTrackingPoint>& point : edgePoints) {
                point->projectPoint(currentPose, camera);
            }
        }
        fineSucceeded = calculatePose(featurePoints, edgePoints, image, camera, false);
    }
    ++framesRun;
    // Read before reinitializeOptimizer is cleared below, so a restart frame is still recognised.
    const bool restartFrame = reinitializeOptimizer;
    const int featureInliers = fineSucceeded ? inlierCount(featurePoints) : 0;
    // Example: previously 40 inliers, now 9; 9 < 0.25 * 40 = 10, so the pose must also pass
    // verification against the map.
    if (fineSucceeded && previousFeatureInliers >= kHybridCollapseFrom &&
        static_cast<float>(featureInliers) < kHybridCollapsedShare * static_cast<float>(previousFeatureInliers)) {
        fineSucceeded = verifyPoseWithFeatures(keyFrame, currentPose);
    }
    // A failed frame zeroes the count, so the next frame skips the collapse check.
    previousFeatureInliers = fineSucceeded ? featureInliers : 0;
    frameTracked = fineSucceeded;
    frameSupported = fineSucceeded && supportedByVisibleModel(camera);
    bothPassesSucceeded = coarseSucceeded && fineSucceeded;
    failedFrames = fineSucceeded ? 0 : failedFrames + 1;

    // Example: once 6 frames have been tracked, failures 1 to 5 in a row take the platform's pose;
    // the sixth does not.
    if (!fineSucceeded && trackedFrames >= kHybridFramesBeforeBridging && failedFrames <= kHybridBridgedFrames &&
        externalUsable) {
        currentPose = poseFromExternalPose(keyFrame.getExternalPose());
        frameTracked = true;
        // The platform's pose stands for the frame: no points to judge it by.
        frameSupported = true;
        // The first bridged frame drops the motion, which came from poses the platform did not
        // give.
        if (failedFrames == 1) {
            motionModel.reset();
        }
    }

    if (frameTracked) {
        trackerActive = true;
        {
            const std::lock_guard<std::recursive_mutex> points(pointManager.updateMutex);
            // Patches are cut at the accepted pose for the next frame's KLT verification.
            hybridPatchCutter().createKLTVerificationPatches(featurePoints, keyFrame, currentPose,
                                                              verificationPatchSize);
        }
        mapper.requestUpdateSlidingWindow(currentPose);
        ++trackedFrames;
        // The motion model learns only from continuing frames, never from a restart or the first
        // bridged frame.
        if (!reinitializeOptimizer && !(externalUsable && failedFrames == 1)) {
            motionModel.update(currentPose);
        } else if (restartFrame && restartMoves) {
            // Started from the recogniser's motion: the next frames keep moving so.
            motionModel.velocity = recognisedMotion.ln();
        }
        reinitializeOptimizer = false;
    } else {
        trackerActive = recoverable;
        if (recoverable) {
            verificationCount = 0;
            verificationHistory.clear();
            forgetMotionAndPlatform();
        } else {
            // An unrecoverable tracker ends here; reset leaves it inactive until initTracking.
            reset();
        }
    }

    previousPoseAccepted = frameTracked;
    // During the first verificationWindow accepted frames after a start, each pose is checked
    // against the map's features and reported as not tracked.
    if (frameTracked && recoverable && verificationCount < verificationWindow) {
        ++verificationCount;
        frameTracked = false;
        verificationHistory.push_back(verifyPoseWithFeatures(keyFrame, currentPose));
        if (verificationHistory.size() > static_cast<std::size_t>(verificationWindow)) {
            verificationHistory.erase(verificationHistory.begin());
        }
        const auto passed = std::count(verificationHistory.begin(), verificationHistory.end(), true);
        if (verificationCount == verificationWindow &&
            static_cast<float>(passed) / static_cast<float>(verificationWindow) < kHybridVerifiedShare) {
            // Example: window 10 with 5 passes gives 0.5 < 0.55, so the count is held one short
            // and the next frame is verified again on a sliding window.
            verificationCount = verificationWindow - 1;
        }
    }

    updateTargetState(keyFrame);
    // Kept for the next frame's feature tracking.
    previousKeyFrame = keyFrame;
    lastRunMilliseconds += timer.getElapsedTimeInMilliSec();
    return trackerActive;
}

void HybridTracker::prepareForNextFrame(const Layer<unsigned char>& /*mask*/) {
    if (!initialised) {
        return;
    }
    ovrix::common_code::Timer timer;
    timer.start();
    if (trackerActive) {
        bool prepare = true;
        // Frames still under verification report not tracked, yet keep predicting from their pose
        // instead of restarting.
        if (frameTracked || verificationCount > 0) {
            predictedPose = currentPose;
            motionModel.apply(predictedPose, 0, 1);
        } else {
            reinitializeOptimizer = true;
            if (recoverable) {
                // The recogniser's motion over its last two frames, when they were this frame and
                // the one before, carries on into the next.
                TooN::SE3<float> restart = alignmentPose;
                // Example: alignments stamped at frames 7 and 8, with framesRun at 8, mean the
                // recogniser saw this frame and the one before, so its motion is extrapolated.
                restartMoves = previousAlignmentFrame >= 0 && alignmentFrame == previousAlignmentFrame + 1 &&
                               alignmentFrame >= framesRun;
                if (restartMoves) {
                    recognisedMotion = alignmentPose * previousAlignmentPose.inverse();
                    restart = recognisedMotion * alignmentPose;
                }
                const bool unchanged = sameLogarithm(predictedPose, restart);
                predictedPose = restart;
                // An unchanged restart pose that is already prepared needs no new projection or
                // selection.
                prepare = !(unchanged && framePrepared);
            }
        }
        if (prepare) {
            if (const std::shared_ptr<EdgeModel> edgeModel = currentEdgeModel()) {
                edgeModel->prepareProjectedLineModel(predictedPose);
            }
            pointSelector.updateSelection(
                predictedPose, reinitializeOptimizer ? kHybridRestartSelection : kHybridTrackingSelection,
                reinitializeOptimizer);
            featurePoints = pointSelector.selectedPoints;
            framePrepared = true;
        }
    }
    // Assigned rather than added; run resets and adds its own time.
    lastRunMilliseconds = timer.getElapsedTimeInMilliSec();
}

void HybridTracker::reset() {
    // initialised is kept, so run keeps returning false until initTracking activates the tracker
    // again.
    currentPose = TooN::SE3<float>();
    frameTracked = false;
    previousPoseAccepted = false;
    reinitializeOptimizer = true;
    trackerActive = false;
    bothPassesSucceeded = false;
    forgetMotionAndPlatform();
}

void HybridTracker::forgetMotionAndPlatform() {
    failedFrames = 0;
    trackedFrames = 0;
    previousFeatureInliers = 0;
    externalRelationValid = false;
    // -1 marks that no scale has been estimated.
    scale = -1.0;
    estimatedScale = -1.0;
    scaleEstimator.reset();
    relationHistory.clear();
    motionModel.reset();
}

TargetState& HybridTracker::getTargetState() {
    return targetState;
}

void HybridTracker::updateOrientation(float* /*orientation*/) {}

void HybridTracker::stopTracking() {}

bool HybridTracker::isTrackerActive() const {
    return trackerActive;
}

void HybridTracker::updateAlignmentPose(const TooN::SE3<float>& pose) {
    // Non-finite poses are ignored, keeping the last alignment and its frame.
    if (isFinitePose(pose)) {
        previousAlignmentPose = alignmentPose;
        previousAlignmentFrame = alignmentFrame;
        alignmentPose = pose;
        // Stamped with framesRun, which prepareForNextFrame compares against to tell whether the
        // alignment came since the last run.
        alignmentFrame = framesRun;
    }
}

void HybridTracker::registerMapInfoCallback(std::function<void(CachedMapInfo&)> callback) {
    mapper.setMapInfoCallback(std::move(callback));
}

ovrix::sdk::Rectangle<int> HybridTracker::getBoundingBox() {
    return pointSelector.boundingBox;
}

void HybridTracker::pauseRender() {
    if (const std::shared_ptr<EdgeModel> edgeModel = currentEdgeModel()) {
        edgeModel->pauseRender();
    }
}

void HybridTracker::resumeRender() {
    if (const std::shared_ptr<EdgeModel> edgeModel = currentEdgeModel()) {
        edgeModel->resumeRender();
    }
}

void HybridTracker::getPointCloud(std::vector<PointXYZ>& points) {
    mapper.getPointCloud(points);
}

void HybridTracker::getMeasuredPointCloud(MeasuredPointCloud& cloud) {
    mapper.getMeasuredPointCloud(cloud);
}

}  // namespace keldra
