// Construction, the TrackerBase operations and the frame loop.
#include "engine/slam_tracking/SlamDescriptorTracker.h"

#include "common/timing/Timer.h"
#include "engine/compute/ComputeEngine.h"
#include "engine/compute/pool/ThreadPool.h"
#include "engine/estimation/BundleOstrum.h"
#include "engine/foundation/EngineConstants.h"
#include "engine/geometry/CameraBoundingBox.h"
#include "engine/image_tracking/InitResult.h"
#include "engine/image_tracking/MultiFrame.h"
#include "engine/map/Map.h"
#include "engine/map/MapReader.h"
#include "engine/map/MapWriter.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace keldra {

namespace {

// The grid of keyframe requests has this many cells along the longer image side.
constexpr int kCoverageCells = 12;
// Init kinds of InitResult.
constexpr std::int32_t kTwoViewStart = 0;
constexpr std::int32_t kExtendedStart = 2;
constexpr std::int32_t kRelocalisedStart = 3;
constexpr std::int32_t kRelocalisedOtherStart = 4;
constexpr std::int32_t kGenericStart = 5;
// The pose filter: a cubic through nine poses, evaluated at the newest.
constexpr int kFilterHalfWindow = 4;
constexpr int kFilterOrder = 3;
// A growing object map is checked for a new keyframe after this many frames without a check.
constexpr int kObjectKeyFrameCheckInterval = 5;

// The two relocalised kinds start on an existing map and skip the mapper's active-map setup.
bool isRelocalised(std::int32_t kind) {
    return kind == kRelocalisedStart || kind == kRelocalisedOtherStart;
}

// The two-view and generic starts track from their second keyframe.
bool startsFromSecondKeyFrame(std::int32_t kind) {
    return kind == kTwoViewStart || kind == kGenericStart;
}

}  // namespace

void SlamDescriptorTracker::FrameCounters::clear() {
    // All seven per-level count arrays are zeroed, so no count carries over from the previous
    // frame.
    for (std::array<int, 4>* counts : {&attempted, &kltFound, &descFound, &kltInliers, &descInliers,
                                       &kltInliersInitialized, &descInliersInitialized}) {
        counts->fill(0);
    }
}

SlamDescriptorTracker::SlamDescriptorTracker(TrackerType type, std::int64_t id, Map& map, bool synchronous,
                                             bool extendMap, bool lowPower, TrackMode mode, int number,
                                             bool hdTracking)
    : TrackerBase(type, id),
      map(map),
      pointManager(map, kVerificationPatchSize),
      pointSelector(pointManager, extendMap),
      mapper(map, &pointManager, synchronous, static_cast<long>(number)),
      trackMode(mode),
      trackerNumber(number),
      estimator(std::make_unique<BundleOstrum>()),
      config(hdTracking),
      hdTracking(hdTracking) {
    extendedTracking = extendMap;
    this->lowPower = lowPower;
    pointManager.trackMode = static_cast<int>(mode);
    {
        // The reader exists only inside this block, just long enough to read the scale and the
        // name.
        const MapReader reader(map);
        mapScales = reader.getMapScale();
        mapName = reader.getName();
    }
    if (mapName.empty()) {
        mapName = INSTANT_TARGET_NAME;
    }
    // For a map named "room" and tracker number 2 this gives "room_2"; the number is printed as
    // unsigned.
    trackerName = mapName + "_" + std::to_string(static_cast<unsigned>(number));
    frameCounters.clear();
    // Only a non-extended object tracker smooths its poses; the filter gets nine weights with dt =
    // 1, so its factor is 1.
    if (!extendMap && isObjectMap() && config.OBJECT_POSE_FILTER) {
        poseFilter.init(kFilterHalfWindow, kFilterHalfWindow, kFilterOrder, 0, 1.0);
    }
}

SlamDescriptorTracker::~SlamDescriptorTracker() {
    {
        // Clearing `active` under the tracker mutex lets a running frame finish first; the pool
        // then stops this tracker's queued jobs.
        const std::lock_guard<std::mutex> lock(trackerMutex);
        active = false;
    }
    cmp::ComputeEngine::get_instance().getThreadPool().stopForId(trackerNumber);
}

float SlamDescriptorTracker::resolutionFactorOf(const KeyFrame& keyFrame) {
    const int width = keyFrame->levels.empty() ? 0 : keyFrame.getLevel(0).image.width;
    // A 1280-pixel-wide level 0 gives 2; 480 pixels, or no levels at all, gives the floor of 1.
    return std::max(static_cast<float>(width) / 640.0f, 1.0f);
}

void SlamDescriptorTracker::init(const CameraModel_<float>& camera) {
    const int w = camera.cameraWidth;
    const int h = camera.cameraHeight;
    // A camera of zero size leaves the previous coverage grid in place.
    if (w > 0 && h > 0) {
        int columns = kCoverageCells;
        int rows = kCoverageCells;
        if (w > h) {
            // For 640 x 480: columns = 12 and rows = ceil(12 * 480 / 640) = 9, so cells are about
            // 53 x 53 pixels and both scales are about 0.019 per pixel.
            rows = static_cast<int>(std::ceil(static_cast<float>(kCoverageCells) * static_cast<float>(h) /
                                              static_cast<float>(w)));
        } else {
            columns = static_cast<int>(std::ceil(static_cast<float>(kCoverageCells) * static_cast<float>(w) /
                                                 static_cast<float>(h)));
        }
        coverageScaleX = 1.0f / (static_cast<float>(w) / static_cast<float>(columns));
        coverageScaleY = 1.0f / (static_cast<float>(h) / static_cast<float>(rows));
        coverageMap = Layer<int>(columns, rows, nullptr, FrameColorSpace::Grey);
    }
    // Factor 1 holds until run passes the keyframe's own factor.
    pointSelector.setCameraModel(camera, 1.0f);
}

void SlamDescriptorTracker::initTracking(const CameraModel_<float>& camera, InitResult& result) {
    init(camera);
    const std::int32_t kind = result.initKind;
    // A lambda, because initActiveMap can move the second keyframe, and the start pose must be
    // read again afterwards.
    const auto startPose = [&result, kind] {
        return startsFromSecondKeyFrame(kind) ? result.secondKeyFrame.getCamFromWorld() : result.pose;
    };
    pose = startPose();
    predictedPose = pose;

    // The options depend only on the init kind and the map, so they are fixed before the mapper
    // touches the map.
    const int options = startSelectionOptions(kind);
    if (isRelocalised(kind)) {
        warmUpCount = 0;
    } else {
        if (kind == kGenericStart) {
            mapper.initMapInfo();
        }
        mapper.initActiveMap(result);
        // The two-view start rescales and turns the map, and its second keyframe with it.
        pose = startPose();
        predictedPose = pose;
        // Non-relocalised starts get a count of 4, relocalised ones 0.
        warmUpCount = 4;
        if (kind == kExtendedStart) {
            MapWriter(map).setName(result.targetModel->name);
        }
    }
    justInitialized = true;
    initFrame = startsFromSecondKeyFrame(kind) ? result.secondKeyFrame : result.firstKeyFrame;

    // Only an extended tracker relocalised on a dataset it is not the first tracker of skips the
    // reset selection, keeping its previous tracked points.
    if (!(extendedTracking && isRelocalised(kind) && !result.firstTrackerOfDataset)) {
        // The reset clears every point's tracking statistics, so no history from an earlier
        // session ranks this selection.
        pointSelector.updateSelection(pose, options, true);
        trackedPoints = pointSelector.selectedPoints;
        if (kind == kExtendedStart) {
            targetWidth = result.targetWidth;
            targetHeight = result.targetHeight;
        }
    }
    if (isObjectMap()) {
        if (extendedTracking && kind == kRelocalisedStart) {
            mapper.refreshMapInfo();
            mapper.initMapInfo();
            mapper.fixMapPoints();
        }
    } else if (isRelocalised(kind)) {
        // A loaded map reaches the point cloud, the hit tests and plane detection through the
        // mapper's snapshot of it; one that is not allowed to grow would never get one.
        mapper.refreshMapInfo();
    }
    active = true;
    updateTargetState(initFrame);
    // Resetting the motion model keeps a velocity from before the start out of the first
    // prediction.
    motionModel.reset();
}

bool SlamDescriptorTracker::run(MultiFrame& frames) {
    ovrix::common_code::Timer timer;
    timer.start();
    const std::lock_guard<std::mutex> lock(trackerMutex);
    // Counters are cleared before the early returns, so a skipped frame reports zero counts.
    frameCounters.clear();
    if (frames.keyFrames.empty()) {
        return active;
    }
    KeyFrame& keyFrame = frames.keyFrames.front();
    if (keyFrame->levels.empty() || keyFrame.getLevel(0).image.width <= 0) {
        return active;
    }
    // The selector needs this frame's camera and factor before any updateSelection below.
    pointSelector.setCameraModel(keyFrame->cameraModel, resolutionFactorOf(keyFrame));

    // External poses are used only after the first frame, with a known alignment, outside low
    // power and while externalPoseFrames is non-zero.
    if (active && !lowPower && !justInitialized && keyFrame.hasExternalPose() && alignmentKnown &&
        externalPoseFrames != 0) {
        return trackWithEPPPose(keyFrame);
    }
    if (active) {
        // The mapper's refresh of the local points waits while the frame's tracking state is
        // written.
        const std::lock_guard<std::recursive_mutex> points(pointManager.updateMutex);
        // The first frame after a start tracks from the start pose; an extended tracker reselects
        // around it without clearing statistics.
        if (justInitialized) {
            keyFrame.setCamFromWorld(pose);
            if (extendedTracking) {
                pointSelector.updateSelection(pose, kLocalSelection, false);
                trackedPoints = pointSelector.selectedPoints;
            }
            pointSelector.updateBoundingBox();
        }
        trackPoints(keyFrame, pose, trackedPoints);
        // Scene levels below 2 go to the fine list; the coarse points fix the pose before the fine
        // ones refine it.
        pointSelector.separateFineAndCoarse(trackedPoints, _finePoints, _coarsePoints);
        coarseAndFinePoseEstimation(_coarsePoints, _finePoints, keyFrame);
        evaluatePoseEstimation(keyFrame);
    }
    // The target state is refreshed even when the tracker is inactive.
    updateTargetState(keyFrame);

    predictedPose = pose;
    // Prediction is skipped on the first frame, in low power and while external poses drive the
    // tracker; the prediction is then the measured pose.
    if (active && !justInitialized && !lowPower && externalPoseFrames == 0) {
        motionModel.calcRotation(keyFrame);
        motionModel.apply(predictedPose, keyFrame->timestamp, keyFrame->timestampTimescale);
    }
    lastRunMilliseconds = timer.getElapsedTimeInMilliSec();
    return active;
}

void SlamDescriptorTracker::reset() {
    const std::lock_guard<std::mutex> lock(trackerMutex);
    motionModel.reset();
    targetState.isTracked = false;
    trackedPoints.clear();
    if (extendedTracking) {
        mapper.resetAndStopMapping();
    }
    frameCounters.clear();
    alignmentKnown = false;
    externalScale = -1.0;
    alignmentCount = 0;
    scaleEstimator.reset();
    active = false;
}

TargetState& SlamDescriptorTracker::getTargetState() {
    return targetState;
}

void SlamDescriptorTracker::stopTracking() {
    {
        const std::lock_guard<std::mutex> lock(trackerMutex);
        active = false;
    }
    cmp::ComputeEngine::get_instance().getThreadPool().stopForId(trackerNumber);
}

bool SlamDescriptorTracker::isTrackerActive() const {
    return active;
}

void SlamDescriptorTracker::registerMapInfoCallback(std::function<void(CachedMapInfo&)> callback) {
    mapper.setMapInfoCallback(std::move(callback));
}

ovrix::sdk::Rectangle<int> SlamDescriptorTracker::getBoundingBox() {
    // Right after a start the init frame is used, since no frame has been tracked yet.
    const KeyFrame& keyFrame = justInitialized ? initFrame : lastFrame;
    return calculateBoundingBox(keyFrame->cameraModel, pose, targetWidth, targetHeight);
}

void SlamDescriptorTracker::prepareForNextFrame(const Layer<unsigned char>& /*mask*/) {
    if (justInitialized) {
        return;
    }
    // An inactive tracker only clears the flags of its last points, under the manager's mutex, so
    // nothing stale counts as found next time.
    if (!active) {
        const std::lock_guard<std::recursive_mutex> points(pointManager.updateMutex);
        for (const std::shared_ptr<SDTrackingPoint>& point : trackedPoints) {
            point->found = false;
            point->isInlier = false;
            point->usePatchViewpoint = false;
        }
        return;
    }
    if (extendedTracking) {
        if (isObjectMap()) {
            // The count grows on each call and is tested before acceptAddKeyframe is asked; a
            // check needs a count of 5 or more and resets it to 0 only when the mapper accepts.
            if (keyframeCheckCount++ >= kObjectKeyFrameCheckInterval && mapper.acceptAddKeyframe()) {
                checkAddKeyFrame(lastFrame);
                keyframeCheckCount = 0;
            }
        } else if (mapper.acceptAddKeyframe()) {
            checkAddKeyFrame(lastFrame);
        }
    }
    // The instant mode moves the window with the measured pose, the other modes with the predicted
    // one.
    mapper.requestUpdateSlidingWindow(trackMode == TrackMode::Instant ? pose : predictedPose);
    // With external poses the selection and the pose are left as they are; otherwise the next
    // frame starts tracking at the predicted pose.
    if (externalPoseFrames == 0) {
        pointSelector.updateSelection(predictedPose, nextSelectionOptions(), false);
        trackedPoints = pointSelector.selectedPoints;
        pose = predictedPose;
    }
    mappingRuntime = 0.0;
}

int SlamDescriptorTracker::startSelectionOptions(std::int32_t initKind) const {
    if (isObjectMap()) {
        return kLocalSelection;
    }
    if (!isRelocalised(initKind)) {
        return SDTrackingPointSelector::SELECT_FULL_MAP;
    }
    // A relocalised start reads the full map and, when extended, takes every visible local point
    // unranked; otherwise it picks new points by level group and score.
    return SDTrackingPointSelector::SELECT_FULL_MAP | (extendedTracking ? SDTrackingPointSelector::SELECT_ALL_LOCAL_POINTS
                                                                        : SDTrackingPointSelector::SELECT_COARSE_FINE);
}

int SlamDescriptorTracker::nextSelectionOptions() const {
    if (extendedTracking) {
        // Extended trackers test viewing directions for object maps or when configured, and skip
        // the tests otherwise.
        if (isObjectMap() || config.INSTANT_SELECT_VIEW_ANGLE_FILTER) {
            return 0;
        }
        return SDTrackingPointSelector::SELECT_NO_VIEW_ANGLE_FILTER;
    }
    if (isObjectMap()) {
        // Non-extended object trackers choose by level group and score, and in HD mode they also
        // drop near duplicates.
        return SDTrackingPointSelector::SELECT_COARSE_FINE |
               (hdTracking ? SDTrackingPointSelector::SELECT_DROP_OVERLAPPING : 0);
    }
    return 0;
}

void SlamDescriptorTracker::getPointCloud(std::vector<PointXYZ>& points) {
    mapper.getPointCloud(points);
}

void SlamDescriptorTracker::getMeasuredPointCloud(MeasuredPointCloud& cloud) {
    mapper.getMeasuredPointCloud(cloud);
}

void SlamDescriptorTracker::getMapInfo(CachedMapInfo& info) {
    mapper.getMapInfo(info);
}

}  // namespace keldra
