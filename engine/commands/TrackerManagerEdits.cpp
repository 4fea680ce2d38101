/*
 * Helpers that read and write the tracker manager's track-mode map under its mutex, and that
 * remove selected trackers from its run list in place, publishing the records when the list
 * changed.
 */
#include "engine/commands/TrackerManagerEdits.h"

#include "engine/image_tracking/TrackerBase.h"

#include <mutex>
#include <utility>

namespace keldra {

std::optional<TrackMode> findTrackMode(TrackerManager& manager, long datasetId) {
    std::lock_guard<std::mutex> lock(manager.mutex);
    const auto entry = manager.trackModes.find(datasetId);
    if (entry == manager.trackModes.end()) {
        return std::nullopt;
    }
    return entry->second;
}

void setTrackMode(TrackerManager& manager, long datasetId, TrackMode mode) {
    std::lock_guard<std::mutex> lock(manager.mutex);
    // operator[] inserts the entry when it is missing and overwrites it otherwise.
    manager.trackModes[datasetId] = mode;
}

TrackerManager::TrackerList takeTrackers(TrackerManager& manager,
                                         const std::function<bool(const TrackerBase&)>& selected) {
    TrackerManager::TrackerList taken;
    TrackerManager::TrackerList& list = manager.trackers;
    auto kept = list.begin();
    // This is a stable in-place split: kept trails tracker. For example, with B and D selected
    // from A,B,C,D, taken becomes B,D and the list becomes A,C once the tail is erased.
    for (auto tracker = list.begin(); tracker != list.end(); ++tracker) {
        if (selected(**tracker)) {
            taken.push_back(std::move(*tracker));
        } else {
            // This avoids moving an element onto itself while nothing has been taken yet.
            if (kept != tracker) {
                *kept = std::move(*tracker);
            }
            ++kept;
        }
    }
    list.erase(kept, list.end());
    if (!taken.empty()) {
        // Records are republished only when the list actually shrank.
        manager.publishTrackerRecords();
    }
    return taken;
}

}  // namespace keldra
