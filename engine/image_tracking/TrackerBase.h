#pragma once

#include "common/core/Rectangle.h"
#include "engine/foundation/FoundationFwd.h"
#include "engine/image_tracking/TrackerType.h"

#include <TooN/se3.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace keldra {

template <typename T>
class CameraModel_;
class InternalStats;
struct MeasuredPointCloud;
struct PointXYZ;
struct TargetState;
// Defined by the subsystems that produce them; a tracker interface passes them on by reference.
class InitResult;
class MultiFrame;
class CachedMapInfo;

// The abstract engine tracker: every kind of tracker (image, SLAM, external-pose, object) is
// created, run, queried and removed by the engine's tracker manager through this interface.
// The manager owns its trackers through std::shared_ptr<TrackerBase>, in run order, and calls
// them on the update thread only.
//
// Per frame, for each tracker that is active and whose kind may run: updateAlignmentPose, then
// run; the manager then writes lastFrameId and lastRunMilliseconds. Only a tracker whose
// lastFrameId is the frame's id reports its getTargetState() for that frame. After the frame,
// every active tracker gets prepareForNextFrame with the engine's shared tracking mask.
class TrackerBase {
public:
    TrackerBase(TrackerType type, std::int64_t datasetId);
    virtual ~TrackerBase();
    TrackerBase(const TrackerBase&) = delete;
    TrackerBase& operator=(const TrackerBase&) = delete;

    // Once, right after creation, with the recognition or initialisation result.
    virtual void initTracking(const CameraModel_<float>& camera, InitResult& result) = 0;
    virtual bool run(MultiFrame& frames) = 0;
    // By the engine's reset, just before the tracker list is emptied.
    virtual void reset() = 0;
    virtual void updateInternalStats(InternalStats& stats) = 0;
    virtual TargetState& getTargetState() = 0;
    // With each device orientation that arrives.
    virtual void updateOrientation(float* orientation) = 0;
    // The tracker is to be given up (it overlaps another, or its dataset's trackers stop).
    virtual void stopTracking() = 0;
    virtual bool isTrackerActive() const = 0;
    // Before every run, with the engine's alignment pose; ignored unless a tracker needs it.
    virtual void updateAlignmentPose(const TooN::SE3<float>& pose);
    // When a SLAM tracker is created; ignored by trackers without a map.
    virtual void registerMapInfoCallback(std::function<void(CachedMapInfo&)> callback);
    // x, y, width, height in pixels of the processed frame.
    virtual ovrix::sdk::Rectangle<int> getBoundingBox() = 0;
    virtual void prepareForNextFrame(const Layer<unsigned char>& mask);
    virtual void pauseRender();
    virtual void resumeRender();
    // Appends the tracker's 3-D points; a tracker without points leaves the list as it is.
    virtual void getPointCloud(std::vector<PointXYZ>& points);
    // Replaces the cloud by the tracker's 3-D points with their measurements; a tracker without
    // points leaves it as it is.
    virtual void getMeasuredPointCloud(MeasuredPointCloud& cloud);

    // The tracker takes part in extended tracking. The manager keeps an inactive tracker with
    // this flag instead of removing it, depending on what it holds for the tracker's dataset.
    bool extendedTracking = false;
    // The three flags below belong to the derived trackers, which give them their meaning.
    bool lowPower = false;
    bool active = false;
    bool justInitialized = false;
    double lastRunMilliseconds = 0.0;  // duration of the last run
    TrackerType trackerType;
    std::int64_t datasetId;
    // Unique; the key of the tracker's target state in the engine's per-frame state. The
    // derived constructor sets it.
    std::string trackerName;
    // Camera frame id of the last multi-frame the tracker ran on; -1 before the first.
    std::int64_t lastFrameId = -1;
};

}  // namespace keldra
