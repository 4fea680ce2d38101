#pragma once

#include "engine/estimation/BundleOstrum.h"
#include "engine/map/KeyFrame.h"
#include "engine/map/Map.h"
#include "engine/map/MapPoint.h"
#include "engine/map/Measurement.h"
#include "engine/mapping/CachedMapInfo.h"
#include "engine/mapping/MapInfoCallbackSlot.h"
#include "engine/mapping/s_set.h"
#include "engine/matching/SpatialKNNMatcher.h"
#include "engine/serialization/PointXYZ.h"

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

namespace keldra {

class InitResult;
class InternalStats;
class MapReader;
class SDTrackingPointManagerInterface;

// The keyframe mapper of maps whose keyframe poses come from outside the engine: a platform
// tracker supplies one pose per camera, and the external-pose tracker hands the mapper one
// keyframe set per processed frame (one keyframe per camera, its camera-from-world pose already
// the external one). The mapper never estimates a pose. It measures existing points in the new
// keyframes, triangulates new points by epipolar search against the other current keyframes and
// against neighbouring ones, refines the positions of the points it touched with every pose
// held, and moves each point that has converged out of the map into `initializedPoints`, which
// is what it reports as its point cloud. The map therefore holds only the points still being
// refined; keyframes that are matching partners but hold no observation yet wait in
// `pendingKeyFrames`.
//
// All insertion work runs as one task, "ADD KEYFRAME" of type 2, on the compute engine's
// priority-1 worker (inline on the caller's thread for a synchronous mapper); a keyframe set is
// refused while a task of type 2 of any owner waits or runs unfinished there, so at most one
// insertion is active. The map is reached only through its reader and writer guards. The lists
// of the mapper (pending keyframes, run points, initialised points) belong to the task's thread,
// and to the start and reset operations, which the tracker calls while no insertion runs; the
// tracker's thread reads the summary's counters (atomics), its scales and lists (under their
// mutexes) and replaces the callback (under its own mutex). Every threshold is a fixed constant.
class EPTrevalo {
public:
    using Vector2 = TooN::Vector<2, float>;
    using Vector3 = TooN::Vector<3, float>;
    using Matrix3 = TooN::Matrix<3, 3, float>;
    using Observation = Map::Observation;
    using Link = Map::Link;

    // The type of the mapper's one pool task, "ADD KEYFRAME".
    static constexpr std::int32_t kAddKeyframeTaskType = 2;

    // A point that converged and left the map.
    struct MapPointInitialized {
        PointXYZ position;
        float maxParallax = 15.0f;
        // The smaller of 10 and the number of map keyframes when it converged.
        int measurementCount = 0;
    };

    // The tracker's map, its tracking-point manager (kept, not used), whether the task runs
    // inline, and the owner id stamped on the task.
    EPTrevalo(Map& map, SDTrackingPointManagerInterface* trackingPointManager, bool synchronous, long ownerId);
    // Clears the callback (waiting for a call in progress), then removes the owner's queued
    // tasks and waits until none of them runs.
    ~EPTrevalo();
    EPTrevalo(const EPTrevalo&) = delete;
    EPTrevalo& operator=(const EPTrevalo&) = delete;

    // False while a task of type 2 of any owner waits at priority 1 or runs there unfinished.
    bool acceptAddKeyframe();
    // "ADD KEYFRAME" on a copy of the set (one keyframe per camera), unless acceptAddKeyframe
    // refuses: then the set is dropped.
    void requestAddKeyFrame(std::vector<KeyFrame>& keyFrames);
    // The insertion task: nothing while `useExternalPose` is false or for an empty set.
    void executeAddKeyframe(std::vector<KeyFrame> keyFrames);

    // Starts the map: a generic initialiser's map (kind 5) is adopted; any other kind resets the
    // map and seeds the pending list from the result's keyframes.
    void initActiveMap(InitResult& result);
    // The result's first keyframe, and its second when it has feature points, join the pending
    // list (each only when it has an external pose, which becomes its pose); then a refresh.
    void initInstantOrExtended(InitResult& result);
    // Keeps the map the generic initialiser filled: drops the keyframes' images, releases every
    // hold, stamps the map (thumbnail, version 80, unified coordinates), marks it good, updates
    // its scale, refreshes and rebuilds the point forest.
    void initGeneric(InitResult& result);
    // Marks the map not good, aborts a running adjustment, stops the owner's tasks, empties the
    // map and its forest, marks it good again and refreshes. The mapper's own lists stay, so
    // the point cloud still lists the initialised points.
    void resetAndStopMapping();
    // Recomputes the summary: each keyframe's scene-depth median (the middle of its point
    // depths), the mean of them over all keyframes, the map's scales without outliers (also
    // stored as the map's scale), the pending keyframes and the initialised points; hands it to
    // the callback when the point count moved by 2 or more since the last call.
    void refreshMapInfo();
    // Copies the summary into `destination`: the scales, the point lists (not when it is the
    // mapper's own summary) and the counters; not the pending keyframes nor the owner id.
    void getMapInfo(CachedMapInfo& destination);
    // Replaces the contents of `destination` by the summary's point positions.
    void getPointCloud(std::vector<PointXYZ>& destination);
    void setUseExternalPose();
    // Writes the map's size into the last 3-D target record of the last frame entry (when the
    // caller appended one) and "pts: P kfs: K | Tasks: T mean depth: D" into the statistics'
    // localizer text.
    void updateInternalStats(InternalStats& stats);
    // Replaces the callback that refreshes call with the mapper's own summary. Replacing waits
    // for a call in progress; the callback must not replace itself.
    void setMapInfoCallback(std::function<void(CachedMapInfo&)> callback);

    // Adjusts the positions of the run's points with every pose held (Cauchy loss, sigma 5),
    // removes their observations that reproject outside the image or more than sqrt(5) pixels
    // off, and marks as initialised the points with four or more observations and two pairs of
    // rays of enough parallax; a point left with one observation or none is marked bad.
    void localBundleAdjustment();
    // Deletes the map's bad points (when its bad-point flag is up) and rebuilds the forest.
    void handleBadPoints();
    // Drops the points with fewer than two observations or more than 100 search attempts
    // without converging, then the keyframes past the newest 30 per camera that hold no
    // observation.
    void removeUntrackedPointsAndKeyframes(int cameraCount);

    bool synchronous;
    Map& map;
    SDTrackingPointManagerInterface* trackingPointManager;
    CachedMapInfo mapInfo;
    std::mutex mapScalesMutex;
    std::mutex pointCloudMutex;
    BundleOstrum bundleAdjuster;
    std::vector<KeyFrame> pendingKeyFrames;
    std::vector<MapPoint> runPoints;
    std::vector<MapPointInitialized> initializedPoints;
    std::atomic<bool> useExternalPose{false};
    MapInfoCallbackSlot mapInfoCallback;
    long ownerId;
    int lastNotifiedPointCount = 0;

    // Serves the measurement searches and the pair search of every mapper; it keeps no state.
    static const SpatialKNNMatcher _matcher;

private:
    // The keyframe's sharpness (the variance of its level-0 Laplacian) and camera index.
    static void stampKeyFrame(const KeyFrame& keyFrame, int cameraIndex);

    // The adjustment's point set; its nodes are kept and reused from run to run.
    void fillAdjustedPoints();

    // Working lists of the task thread, kept from call to call so that they stop allocating.
    s_set<MapPoint> adjustedPoints;
    std::vector<s_set<MapPoint>::node_type> spareNodes;
    std::vector<Link> removals;
    std::vector<MapPoint> badPoints;
    std::vector<KeyFrame> oldKeyFrames;
};

}  // namespace keldra
