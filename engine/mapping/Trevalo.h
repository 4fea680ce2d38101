#pragma once

#include "engine/estimation/BundleOstrum.h"
#include "engine/map/KeyFrame.h"
#include "engine/map/Map.h"
#include "engine/map/MapPoint.h"
#include "engine/map/MapScales.h"
#include "engine/mapping/CachedMapInfo.h"
#include "engine/mapping/MappingTaskType.h"
#include "engine/mapping/TrevaloConfiguration.h"
#include "engine/mapping/s_set.h"
#include "engine/serialization/PointXYZ.h"

#include <TooN/se3.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

namespace keldra {

class InternalStats;
class SDTrackingPointManagerInterface;

// The keyframe mapper of maps tracked from the camera image. A SLAM or object tracker owns one,
// calls it from its per-frame run on the update thread, and the mapper grows and refines the
// tracker's map in the background: keyframe insertion, local bundle adjustment, bad-point
// handling, the sliding-window update and redundant-keyframe removal run as tasks of the
// compute engine's pool at priority 1 (one at a time for all mappers), or inline on the
// requesting thread when the mapper is built synchronous. It keeps a summary of the map
// (CachedMapInfo) for its tracker, plane detection and the statistics.
//
// The map is reached only through its reader and writer guards: a task holds a reader for its
// reading phases and takes the writer around each change. Requests of types 2 to 4 replace the
// queued task of their type, whoever queued it; a keyframe is refused while a task of type 4
// to 6 of any mapper waits or runs. Everything else of the mapper belongs to its task thread,
// except what the tracker's thread reads: the summary's counters (atomics), the summary's
// scales and lists (under their mutexes), `initialized` and `keyFramePointThreshold` (atomics)
// and the callback (under its own mutex).
class Trevalo {
public:
    // The tracker's map, its tracking-point manager (may be null: no tracking points), whether
    // tasks run inline, and the owner id stamped on every task of this mapper.
    Trevalo(Map& map, SDTrackingPointManagerInterface* trackingPointManager, bool synchronous, long ownerId);
    // Clears the callback (waiting for a call in progress), then removes the owner's queued
    // tasks and waits until none of them runs.
    ~Trevalo();
    Trevalo(const Trevalo&) = delete;
    Trevalo& operator=(const Trevalo&) = delete;

    // False while a task of type 4, 5 or 6 of any owner waits at priority 1 or runs unfinished.
    bool acceptAddKeyframe();
    // "ADD KEYFRAME" (type 6), unless acceptAddKeyframe refuses.
    void requestAddKeyFrame(const KeyFrame& keyFrame);
    // "BUNDLE ADJUST LOCAL" (type 5).
    void requestLocalBundleAdjust(const KeyFrame& keyFrame);
    // "HANDLE BAD POINTS" (type 4), replacing the queued one.
    void requestHandleBadPoints();
    // "UPDATE SLIDING WINDOW" (type 3), replacing the queued one: the newest pose wins.
    void requestUpdateSlidingWindow(const TooN::SE3<float>& cameraPose);
    // "REMOVE REDUNDANT KEYFRAMES" (type 2), replacing the queued one.
    void requestRemoveRedundantKeyframe();

    // The task bodies.
    void executeAddKeyframe(KeyFrame keyFrame);
    void executeLocalBundleAdjust(KeyFrame keyFrame);
    void executeHandleBadPoints();
    // Hands the pose to the tracking-point manager, which rebuilds its local tracking points
    // when the keyframes closest to it changed; nothing without a manager.
    void executeUpdateSlidingWindow(TooN::SE3<float> cameraPose);
    void executeRemoveRedundantKeyframe();

    // Marks the map not good, aborts a running adjustment, stops the owner's tasks, empties the
    // map and its forest, marks it good again and refreshes the summary.
    void resetAndStopMapping();
    // Recomputes the summary from the map (and each keyframe's scene-depth median), stores the
    // scales as the map's, then hands the summary to the callback.
    void refreshMapInfo();
    // For a tracker that starts on a loaded map: the summary's scales and counters from the map,
    // and the mapper initialised; the point lists stay as they are.
    void initMapInfo();
    // Copies the summary into `destination`: the scales, the point lists (not when it is the
    // mapper's own summary) and the counters; not the pending keyframes nor the owner id.
    void getMapInfo(CachedMapInfo& destination);
    MapScales getMapScales();
    // Replaces the contents of `destination` by the summary's point positions.
    void getPointCloud(std::vector<PointXYZ>& destination);
    // Holds every map point fixed and lowers the point threshold of keyframe insertion to 35.
    void fixMapPoints();
    // Writes the map's size into the last 3-D target record of the last frame entry (when the
    // caller appended one) and the mapper's status line into the statistics' localizer text.
    void updateInternalStats(InternalStats& stats);
    // Replaces the callback that every refresh calls with the mapper's own summary. Replacing
    // waits for a call in progress; the callback runs under that same mutex, so it must not
    // replace itself.
    void setMapInfoCallback(std::function<void(CachedMapInfo&)> callback);

    int maxKeyFrames = 999;
    bool synchronous;
    Map& map;
    SDTrackingPointManagerInterface* trackingPointManager;
    CachedMapInfo mapInfo;
    std::mutex mapScalesMutex;
    std::mutex pointCloudMutex;
    BundleOstrum bundleAdjuster;
    float avoidPointsRadius;
    KeyFrame lastKeyFrame;
    KeyFrame firstKeyFrame;
    s_set<MapPoint> recentPoints;
    std::atomic<bool> initialized{false};
    std::atomic<int> keyFramePointThreshold{50};
    std::function<void(CachedMapInfo&)> mapInfoCallback;
    // Guards mapInfoCallback while it is replaced, cleared or called.
    std::mutex mapInfoCallbackMutex;
    TrevaloConfiguration configuration;
    long ownerId;

private:
    // The bundle adjuster's resting state: the initialised loss settings, no hold switches.
    void useInitializedAdjusterSettings();
    // Runs `work` as a task of `type` (removing the queued tasks of that type first for types
    // 2 to 4).
    template <typename Work>
    void submit(MappingTaskType type, Work&& work);
};

}  // namespace keldra
