#pragma once

#include "engine/map/DescriptorWithWorldPos.h"
#include "engine/map/KeyFrame.h"
#include "engine/map/MapPoint.h"
#include "engine/map/SDTrackingPoint.h"
#include "engine/mapping/SDTrackingPointManagerInterface.h"

#include <TooN/se3.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace keldra {

class Map;

// The tracking points of one SLAM map: one SDTrackingPoint per map point, made when a local
// keyframe first shows the point and kept for the manager's life, and the "local" list of the
// points that the keyframes around the reference pose observe, which the per-frame selection
// chooses from. The trackers own one over their map; their mappers refresh the local list after
// each sliding-window update and look points up while they add keyframes. The map is only read,
// under reader guards.
//
// Locks, in the order they are taken: `updateMutex`, the map's reader lock, `pointMapMutex`, a
// tracking point's own lock; `localPointsMutex` after the map's lock and never together with
// `pointMapMutex`. So no refresh may be asked for while the map's lock is held. `updateMutex` is
// re-entrant: the tracker's selection holds it over its whole step (the refresh writes
// `worldPos`, `scoreStrength` and the initialised flag of points that the selection reads and
// clears, and reads `isInlier`, which it writes), and calls the refresh inside it. A tracker
// that writes the points' tracking state outside the selection holds it there too.
class SDTrackingPointManager : public SDTrackingPointManagerInterface {
public:
    // `verificationPatchSide`: the side of the verification patches the owner cuts (0 for
    // none). A tracking point gets that patch block and room for its own descriptor when it is
    // made, so that the owner's frames that first match it and first cut its patch allocate
    // nothing.
    explicit SDTrackingPointManager(Map& map, int verificationPatchSide = 0);
    ~SDTrackingPointManager() override;
    SDTrackingPointManager(const SDTrackingPointManager&) = delete;
    SDTrackingPointManager& operator=(const SDTrackingPointManager&) = delete;

    // Makes the local keyframes the union of the n keyframes closest to `referencePose` and the
    // covisible neighbourhood of the keyframe that sees most of the current inliers (n = 10 in
    // track mode 11, else 5), and rebuilds the local list when that set changed. An unchanged
    // set changes nothing, not even the purge of points gone bad.
    void updateLocalTrackingPoints();
    // Stores the pose as `referencePose` under `updateMutex`, then refreshes as above.
    void updateLocalTrackingPoints(const TooN::SE3<float>& pose) override;
    // The same with every keyframe of the map as the local set.
    void updateToTrackingPointsOfFullMap();
    // Clears the tracking state of every tracking point of a point of the map and takes its
    // scene level and response from the map point again; strength, position and descriptors
    // stay.
    void resetAllTrackingPoints();
    // The tracking point of the map point, empty when it has none; never makes one.
    std::shared_ptr<SDTrackingPoint> getTrackingPointForMapPoint(const MapPoint& point) override;

    Map& map;
    const int verificationPatchSide;
    // Sorted by keyframe identity (the payload), no duplicates. Read under `updateMutex`.
    std::vector<KeyFrame> localKeyFrames;
    // Camera from world; identity until set.
    TooN::SE3<float> referencePose;
    std::recursive_mutex updateMutex;
    // Held while the local list is replaced; readers of the list outside the manager take it.
    std::mutex localPointsMutex;
    std::mutex pointMapMutex;
    // One entry per point, in the order of the first local keyframe that observes it.
    std::vector<std::shared_ptr<SDTrackingPoint>> localTrackingPoints;
    // A map point's tracking point, and where the last rebuild of the local list put it.
    struct PointEntry {
        std::shared_ptr<SDTrackingPoint> point;
        // The rebuild that last listed the point (0: none yet) and its place in that list.
        std::uint64_t listedIn = 0;
        std::size_t position = 0;
    };
    // By map-point payload; entries leave only through the purge of points gone bad.
    std::map<MapPoint, PointEntry> trackingPointsByMapPoint;
    // A local inlier's map point was found bad: the next rebuild purges bad entries.
    bool localPointsStale = false;
    // The owner's track mode; 11 (an object map) widens the neighbourhood to 10 keyframes.
    std::atomic<int> trackMode{0};

private:
    std::size_t neighbourhoodSize() const;
    // Caller holds `updateMutex` and a map reader guard; each replaces its output.
    void findClosestKeyframes(const Map& map, std::vector<KeyFrame>& closest) const;
    void findBestTrackedKeyFrames(const Map& map, std::vector<KeyFrame>& neighbourhood);
    // Caller holds `updateMutex`: makes `keyFrames` (sorted by identity, no duplicates) the local
    // set and rebuilds the list when it differs from the current one.
    void replaceLocalKeyFrames(const std::vector<KeyFrame>& keyFrames);
    // Caller holds `updateMutex`.
    void updateLocalTrackingPointsInternal();

    // The map-point handles of `localTrackingPoints`, in the same order, kept under
    // `updateMutex`: the vote looks up the points' observations without making new handles.
    std::vector<MapPoint> _localMapPoints;
    // Working lists of the refresh, kept so that a refresh over an unchanged set allocates
    // nothing.
    std::vector<KeyFrame> _closest;
    std::vector<KeyFrame> _neighbourhood;
    std::vector<KeyFrame> _candidates;
    std::vector<std::pair<KeyFrame, int>> _votes;
    // The rebuild's list and handles before they are swapped in, then the old ones until
    // released; per point of the list, how many measurement descriptors the rebuild wrote; the
    // record it writes them from; the rebuilds so far.
    std::vector<std::shared_ptr<SDTrackingPoint>> _rebuiltPoints;
    std::vector<MapPoint> _rebuiltHandles;
    std::vector<std::size_t> _descriptorCounts;
    DescriptorWithWorldPos _record;
    std::uint64_t _rebuilds = 0;
};

}  // namespace keldra
