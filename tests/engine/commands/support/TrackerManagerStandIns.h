#pragma once

// The tracker manager's publication of its trackers and its stopping of a dataset's trackers, as
// the commands' tests and benchmarks need them while the engine has neither: weak definitions,
// which the engine's own replace as soon as they are linked. Included by one source of each
// program. Remove it (and TrackerManagerStandIns.cpp) once both exist.
#include "engine/image_tracking/TargetState.h"
#include "engine/image_tracking/TrackerBase.h"
#include "engine/service/TrackerManager.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace keldra {

__attribute__((weak)) void TrackerManager::publishTrackerRecords() {
    std::vector<TrackerRecord> records;
    for (const std::shared_ptr<TrackerBase>& tracker : trackers) {
        TrackerRecord record;
        record.datasetId = tracker->datasetId;
        record.name = tracker->trackerName;
        record.active = tracker->isTrackerActive();
        record.extended = tracker->extendedTracking;
        record.pose = tracker->getTargetState().poseMatrix;
        records.push_back(std::move(record));
    }
    std::lock_guard<std::mutex> lock(mutex);
    trackerRecords = std::move(records);
}

__attribute__((weak)) void TrackerManager::stopTrackersForId(std::int64_t datasetId) {
    std::vector<std::shared_ptr<TrackerBase>> pending;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto kept = newlyRecognizedTargets.begin();
        for (auto entry = newlyRecognizedTargets.begin(); entry != newlyRecognizedTargets.end(); ++entry) {
            if (entry->first == datasetId) {
                pending.push_back(std::move(entry->second));
            } else {
                *kept++ = std::move(*entry);
            }
        }
        newlyRecognizedTargets.erase(kept, newlyRecognizedTargets.end());
    }
    for (const std::shared_ptr<TrackerBase>& tracker : pending) {
        tracker->stopTracking();
    }
    for (const std::shared_ptr<TrackerBase>& tracker : trackers) {
        if (tracker->datasetId == datasetId) {
            tracker->stopTracking();
        }
    }
    trackers.erase(std::remove_if(trackers.begin(), trackers.end(),
                                  [datasetId](const std::shared_ptr<TrackerBase>& tracker) {
                                      return tracker->datasetId == datasetId;
                                  }),
                   trackers.end());
    publishTrackerRecords();
}

}  // namespace keldra
