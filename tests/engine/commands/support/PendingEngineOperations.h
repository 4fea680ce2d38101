#pragma once

// Engine operations the commands call that the engine does not define yet, as the commands' tests
// and benchmarks need them: the tracker manager's publication of its trackers and its stopping of
// a dataset's trackers, the service's device orientation and plane orientation. Weak
// definitions, which the engine's own replace as soon as they are linked; included by one source
// of each program. Each goes once the engine has its own (this file with the last).
#include "engine/image_tracking/TargetState.h"
#include "engine/image_tracking/TrackerBase.h"
#include "engine/service/PaviskIr3dService.h"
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

// Hands the matrix to the trackers and the initialiser and marks the orientation as set; the
// plane pose the engine derives from it is left out.
__attribute__((weak)) void PaviskIr3dService::updateOrientation(std::unique_ptr<float[]> matrix) {
    if (matrix[0] == 0.0f) {
        return;
    }
    trackerManager.updateOrientation(matrix.get());
    orientationPoseSet = true;
}

__attribute__((weak)) void PaviskIr3dService::setInstantTrackingPlaneOrientation(double degrees) {
    status.planeOrientation.store(static_cast<float>(degrees));
}

}  // namespace keldra
