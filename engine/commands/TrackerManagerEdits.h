#pragma once

#include "engine/image_tracking/TrackMode.h"
#include "engine/service/TrackerManager.h"

#include <functional>
#include <optional>

namespace keldra {

// How the commands change what the tracker manager shares with recognition threads. Track modes
// are read and written under the manager's mutex; the run list belongs to the command's thread,
// and recognition sees it only through the records published after each change. The mutex is
// never held while a tracker, the dataset manager or the pool is called: stopping a SLAM
// tracker waits for pool tasks that may themselves wait for the mutex.

// The dataset's track mode; none without an entry (no entry is made).
std::optional<TrackMode> findTrackMode(TrackerManager& manager, long datasetId);
// Inserts or overwrites the dataset's track mode.
void setTrackMode(TrackerManager& manager, long datasetId, TrackMode mode);
// Takes the trackers `selected` picks out of the run list, keeping the order of both parts,
// publishes the shorter list and returns the taken ones, which the caller resets and releases.
TrackerManager::TrackerList takeTrackers(TrackerManager& manager,
                                         const std::function<bool(const TrackerBase&)>& selected);

}  // namespace keldra
