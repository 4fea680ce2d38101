/*
 * Keeps a map growing from camera poses that the frames already carry, with no image tracking of
 * its own. initTracking hands the start result to the mapper, turns the tracker on and takes its
 * pose and keyframe from one of the result's keyframes. Each run then sets every offered
 * keyframe's camera-from-world pose from its external pose and asks the mapper to add them.
 * currentPose, keyFrame and active are shared by the steps, the statistics and the target state,
 * which updateTargetState rebuilds from them.
 */
#include "engine/slam_tracking/ExtPoseTracker.h"

#include "common/timing/Timer.h"
#include "engine/camera/CameraModel.h"
#include "engine/diagnostics/InternalStats.h"
#include "engine/diagnostics/StatsFrameDataEntry.h"
#include "engine/diagnostics/StatsRefInfoEntry.h"
#include "engine/diagnostics/StatsTargetStats3d.h"
#include "engine/foundation/EngineConstants.h"
#include "engine/image_tracking/InitResult.h"
#include "engine/image_tracking/MultiFrame.h"
#include "engine/map/Map.h"
#include "engine/map/MapReader.h"
#include "engine/slam_init/Initializer.h"
#include "engine/optimization/PoseQuaternion.h"

#include <TooN/TooN.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <utility>

namespace keldra {

namespace {

// Results of these kinds hold the pose to start from in their second keyframe.
constexpr std::int32_t kTwoViewInitKind = 0;
constexpr std::int32_t kGenericInitKind = 5;
// A step adds keyframes only when some camera's keyframe has at least this many feature points.
constexpr std::size_t kMinFeaturePoints = 26;
// The quality reported for an active tracker, both in the statistics record and in the target
// state.
constexpr std::int32_t kTrackedState = 2;
// Map points nearer to the camera plane than this are not reported.
constexpr float kMinReportedDepth = 0.001f;

}  // namespace

// trackerName is the map's name, or the instant target's name for an unnamed map, then "_" and
// number: a map "scene" with number 2 gives "scene_2".
ExtPoseTracker::ExtPoseTracker(TrackerType type, long id, Map& map, bool synchronous, int number)
    : TrackerBase(type, id),
      map(map),
      pointManager(map),
      mapper(map, &pointManager, synchronous, static_cast<long>(number)),
      number(number) {
    extendedTracking = true;
    // Stays off until initTracking or reset turns it on, so run offers no keyframes before then.
    active = false;
    mapper.setUseExternalPose();
    mapName = MapReader(map).getName();
    if (mapName.empty()) {
        mapName = INSTANT_TARGET_NAME;
    }
    trackerName = mapName + "_" + std::to_string(number);
}

ExtPoseTracker::~ExtPoseTracker() = default;

// The camera model is not used. Kinds 0 and 5 take the second keyframe and every other kind the
// first; without an external pose on it, currentPose keeps its earlier value while keyFrame still
// changes.
void ExtPoseTracker::initTracking(const CameraModel_<float>&, InitResult& result) {
    mapper.initActiveMap(result);
    active = true;
    const bool second = result.initKind == kTwoViewInitKind || result.initKind == kGenericInitKind;
    const KeyFrame& chosen = second ? result.secondKeyFrame : result.firstKeyFrame;
    if (chosen.hasExternalPose()) {
        currentPose = chosen.getExternalPose();
    }
    keyFrame = chosen;
    updateTargetState();
}

bool ExtPoseTracker::run(MultiFrame& frames) {
    if (!frames.keyFramesPrepared) {
        return false;
    }
    const bool enoughFeatures =
        std::any_of(frames.keyFrames.begin(), frames.keyFrames.end(),
                    [](const KeyFrame& k) { return k->featurePoints.size() >= kMinFeaturePoints; });
    // When no camera's keyframe has 26 feature points or more, the step changes nothing and
    // reports true whatever active is.
    if (!enoughFeatures) {
        return true;
    }
    ovrix::common_code::Timer timer;
    timer.start();
    const KeyFrame& first = frames.keyFrames.front();
    // A first keyframe with an empty level-0 image or no external pose also leaves pose, keyframe
    // and target state unchanged.
    if (first.getLevel(0).image.width == 0 || !first.hasExternalPose()) {
        return true;
    }
    currentPose = first.getExternalPose();
    first.setCamFromWorld(currentPose);
    keyFrame = first;

    offeredKeyFrames.clear();
    offeredKeyFrames.push_back(first);
    // Handles that share the first keyframe's data are left out, so it is offered only once; the
    // others are offered only when they carry an external pose.
    for (const KeyFrame& other : frames.keyFrames) {
        if (other.getSharedData() != first.getSharedData() && other.hasExternalPose()) {
            other.setCamFromWorld(other.getExternalPose());
            offeredKeyFrames.push_back(other);
        }
    }
    // The poses are still taken when inactive or when the mapper declines; only the keyframe
    // request is skipped.
    if (active && mapper.acceptAddKeyframe()) {
        mapper.requestAddKeyFrame(offeredKeyFrames);
    }
    // The handles would otherwise keep the step's images alive until the next step.
    offeredKeyFrames.clear();

    updateTargetState();
    lastRunMilliseconds = timer.getElapsedTimeInMilliSec();
    return active;
}

void ExtPoseTracker::reset() {
    mapper.resetAndStopMapping();
    active = true;
}

// Does nothing without a frame entry. The track-point list is keyed by trackerName followed by
// number again: trackerName "scene_2" with number 2 uses "scene_22", and it is emptied and
// refilled on every call.
void ExtPoseTracker::updateInternalStats(InternalStats& stats) {
    if (stats.frameData.empty()) {
        return;
    }
    InternalStats::FrameDataEntry& entry = stats.frameData.back();
    {
        InternalStats::TargetStats_3d& record = entry.targets3d.emplace_back(trackerName, number);
        record.trackerRuntime.current = 0.0;
        writeTranslationAndQuaternion(currentPose, record.pose.current);
        record.trackingQuality.current = active ? kTrackedState : 0;
    }
    std::vector<InternalStats::TrackPoint_2d>& trackPoints =
        InternalStats::TargetStats::_trackPoints[trackerName + std::to_string(number)];
    trackPoints.clear();

    mapper.updateInternalStats(stats);

    // The newest frame entry's index, written as the id of each reported point.
    const int frameIndex = static_cast<int>(stats.frameData.size()) - 1;
    int keyFrameCount = 0;
    int pointCount = 0;
    {
        const MapReader reader(map);
        const TooN::SE3<float>& camFromWorld = keyFrame.getCamFromWorld();
        const CameraModel_<float>& camera = keyFrame->cameraModel;
        const auto width = static_cast<float>(camera.cameraWidth);
        const auto height = static_cast<float>(camera.cameraHeight);
        for (const MapPoint& point : reader.getPoints()) {
            const TooN::Vector<3, float> inCamera = camFromWorld * point->worldPos;
            // Negated so that a depth that is not a number is skipped along with points behind or
            // almost on the camera plane.
            if (!(inCamera[2] >= kMinReportedDepth)) {
                continue;
            }
            TooN::Vector<2, float> pixel;
            // The point's normalised coordinates, x/z and y/z, go through the camera model to get
            // a pixel.
            camera.projectPt(TooN::makeVector(inCamera[0] / inCamera[2], inCamera[1] / inCamera[2]), pixel);
            // Written so that a pixel that is not a number fails both tests.
            if (!(pixel[0] >= 0.0f && pixel[0] < width && pixel[1] >= 0.0f && pixel[1] < height)) {
                continue;
            }
            InternalStats::TrackPoint_2d& reported = trackPoints.emplace_back();
            reported.id = frameIndex;
            reported.x = pixel[0];
            reported.y = pixel[1];
            reported.found = true;
            reported.isInlier = true;
        }
        // Counted under the same reader as the projected points, so both describe one state of the
        // map.
        keyFrameCount = static_cast<int>(reader.getKeyFrames().size());
        pointCount = static_cast<int>(reader.getPoints().size());
    }

    // Set on the last record in the list, after the mapper has written its own statistics.
    entry.targets3d.back().valid.current = active ? 1 : 0;

    int index = 0;
    bool known = false;
    {
        // Only the lookup runs under refInfoMutex; the entry is created after the lock is
        // released.
        const std::lock_guard<std::mutex> lock(stats.refInfoMutex);
        known = stats.findRefInfoEntry(trackerName, index);
    }
    // The keyframe and point counts are written only when the entry is first created and are not
    // updated later.
    if (!known) {
        InternalStats::RefInfoEntry& reference = stats[trackerName];
        reference.refInfo_3d.nbOfKeyFrames = keyFrameCount;
        reference.refInfo_3d.nbOfPoints = pointCount;
    }
}

TargetState& ExtPoseTracker::getTargetState() {
    return targetState;
}

void ExtPoseTracker::updateOrientation(float*) {}

void ExtPoseTracker::stopTracking() {}

bool ExtPoseTracker::isTrackerActive() const {
    return active;
}

void ExtPoseTracker::registerMapInfoCallback(std::function<void(CachedMapInfo&)> callback) {
    mapper.setMapInfoCallback(std::move(callback));
}

ovrix::sdk::Rectangle<int> ExtPoseTracker::getBoundingBox() {
    return {};
}

void ExtPoseTracker::getPointCloud(std::vector<PointXYZ>& points) {
    mapper.getPointCloud(points);
}

void ExtPoseTracker::getMeasuredPointCloud(MeasuredPointCloud& cloud) {
    mapper.getMeasuredPointCloud(cloud);
}

void ExtPoseTracker::getMapInfo(CachedMapInfo& info) {
    mapper.getMapInfo(info);
}

// While inactive the target is reported untracked with quality -1. Otherwise it is filled with the
// instant target's name, currentPose and state 2, and the projection comes from keyFrame's camera.
void ExtPoseTracker::updateTargetState() {
    if (!active) {
        targetState.extendedTrackingQuality = -1;
        targetState.isTracked = false;
        return;
    }
    Initializer::fillTargetState(targetState, INSTANT_TARGET_NAME, currentPose, kTrackedState);
    targetState.projectionMatrix = keyFrame->cameraModel.oglProjectionMatrix;
    targetState.targetProperties.extended = false;
}

}  // namespace keldra
