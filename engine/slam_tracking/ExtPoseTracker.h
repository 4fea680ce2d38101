#pragma once

#include "engine/image_tracking/TargetState.h"
#include "engine/image_tracking/TrackerBase.h"
#include "engine/map/KeyFrame.h"
#include "engine/mapping/EPTrevalo.h"
#include "engine/slam_tracking/SDTrackingPointManager.h"

#include <TooN/se3.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace keldra {

class CachedMapInfo;
class Map;

// The tracker of maps whose camera poses come with the camera frames from outside the engine (a
// platform's own tracking): it estimates nothing. Each step it publishes the pose that arrived
// with the first camera's frame and hands the step's posed keyframes to its external-pose mapper,
// which grows the map in the background. Without an external pose a step changes nothing, so the
// tracker is never lost.
//
// Runs on the engine's processing thread and takes no lock of its own: the map and the
// tracking-point manager are shared with the mapper's pool tasks, and the statistics read the map
// under a reader guard. The destructor waits for the mapper's tasks through the mapper's own
// destruction.
class ExtPoseTracker : public TrackerBase {
public:
    // Inactive until initTracking. `number` is the creator's running number: it names the tracker
    // (the map's name, or "instant", then "_" and the number) and, widened, owns the mapper's
    // pool tasks. `synchronous` runs the mapper's tasks on the caller's thread.
    ExtPoseTracker(TrackerType type, long id, Map& map, bool synchronous, int number);
    ~ExtPoseTracker() override;

    // Starts the map from the initializer's result and takes the pose of its second keyframe
    // (two-view and generic results) or of its first (the others) when that keyframe carries
    // an external pose; from then on the tracker is active.
    void initTracking(const CameraModel_<float>& camera, InitResult& result) override;
    // False while the frame's keyframes are not prepared. Otherwise true when active (false
    // when not); a step changes something only when some keyframe has at least 26 feature
    // points and the first has an image and an external pose.
    bool run(MultiFrame& frames) override;
    // Empties the map and stops its mapping; the tracker stays active, so mapping starts again
    // from the next external poses.
    void reset() override;
    void updateInternalStats(InternalStats& stats) override;
    TargetState& getTargetState() override;
    void updateOrientation(float* orientation) override;
    void stopTracking() override;
    bool isTrackerActive() const override;
    void registerMapInfoCallback(std::function<void(CachedMapInfo&)> callback) override;
    // All zero: the tracker follows no image region.
    ovrix::sdk::Rectangle<int> getBoundingBox() override;
    // The mapper's point cloud, which replaces the list's contents.
    void getPointCloud(std::vector<PointXYZ>& points) override;
    void getMeasuredPointCloud(MeasuredPointCloud& cloud) override;
    void getMapInfo(CachedMapInfo& info);

    // Publishes the current pose as the view matrix, with the identity as model matrix, the
    // tracker keyframe's projection and tracking state 2 while active; an inactive tracker shows
    // tracking state -1, untracked, the rest as it was.
    void updateTargetState();

    TargetState targetState;
    Map& map;
    SDTrackingPointManager pointManager;
    EPTrevalo mapper;
    // Camera from map, of the last step.
    TooN::SE3<float> currentPose;
    // The last step's first camera (its data shared with the frame's keyframe).
    KeyFrame keyFrame;
    // The map's name, "instant" for an unnamed map.
    std::string mapName;
    std::int32_t number;

private:
    // The keyframes handed to the mapper, kept from step to step for its storage.
    std::vector<KeyFrame> offeredKeyFrames;
};

}  // namespace keldra
