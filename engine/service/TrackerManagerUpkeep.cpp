// The tracker manager's upkeep after the trackers ran: lost trackers leave the run list and are
// released on the worker pool, patch trackers draw the tracking mask and learn the load, the
// initialiser advances and a finished one becomes a tracker; then what recognition reads of the
// trackers is published.
#include "engine/service/TrackerManager.h"

#include "engine/compute/ComputeEngine.h"
#include "engine/compute/pool/PoolTask.h"
#include "engine/compute/pool/TaskPriority.h"
#include "engine/compute/pool/ThreadPool.h"
#include "engine/image_tracking/PatchTracker.h"
#include "engine/image_tracking/ServiceStatus.h"
#include "engine/image_tracking/SharedTrackingData.h"
#include "engine/image_tracking/TargetState.h"
#include "engine/image_tracking/TrackerBase.h"
#include "engine/map/CollectionManager.h"
#include "engine/map/DatasetBase.h"
#include "engine/map/Map.h"
#include "engine/map/MapCollection.h"
#include "engine/service/RecognizerService.h"
#include "engine/slam_init/Initializer.h"

#include <algorithm>
#include <utility>

namespace keldra {

namespace {

// Initialiser states that end its run.
constexpr int kInitializerDone = 2;
constexpr int kInitializerFailed = 3;

// The trackers a deletion removed, let go last first: when the deletion task runs, and also
// when a task that never ran is dropped (a pool that stops, or an owner stopping its tasks).
class LastFirstRelease {
public:
    explicit LastFirstRelease(TrackerManager::TrackerList&& removed) : _removed(std::move(removed)) {}
    LastFirstRelease(LastFirstRelease&&) = default;
    LastFirstRelease& operator=(LastFirstRelease&&) = delete;
    LastFirstRelease(const LastFirstRelease&) = delete;
    LastFirstRelease& operator=(const LastFirstRelease&) = delete;
    ~LastFirstRelease() { release(); }

    void release() {
        while (!_removed.empty()) {
            _removed.pop_back();
        }
    }

private:
    TrackerManager::TrackerList _removed;
};

}  // namespace

void TrackerManager::deleteAndUpdateTrackers(MultiFrame& frames, ServiceStatus& status) {
    // The smoothing weights in single precision, the sum in double: 0.2f is 0.20000000298...
    trackingLoad = static_cast<float>(patchTrackingTime * static_cast<double>(0.2f) +
                                      static_cast<double>(trackingLoad * 0.8f));

    TrackerList removed;
    bool anyRemoved = false;
    for (auto it = trackers.begin(); it != trackers.end();) {
        TrackerBase& tracker = **it;
        // A lost extended tracker waits for relocalisation until its dataset is tracked by image
        // again.
        const bool remove =
            !tracker.isTrackerActive() &&
            (!tracker.extendedTracking || trackModeFor(tracker.datasetId) == TrackMode::ImageTargetExtended);
        if (remove) {
            std::shared_ptr<TrackerBase> lost = std::move(*it);
            it = trackers.erase(it);
            anyRemoved = true;
            // An image tracker is kept for the next recognised target rather than let go.
            if (!creator.retire(lost)) {
                removed.push_back(std::move(lost));
            }
        } else {
            ++it;
        }
    }

    Image<unsigned char>& mask = SharedTrackingData::get_instance().mask;
    for (const std::shared_ptr<TrackerBase>& tracker : trackers) {
        auto* patch = dynamic_cast<PatchTracker*>(tracker.get());
        if (patch == nullptr) {
            continue;
        }
        if (!frames.keyFrames.empty()) {
            patch->drawTrackingMask(frames.keyFrames.front()->cameraModel, mask,
                                    static_cast<unsigned char>(tracker->datasetId & 0xFF));
        }
        patch->setTrackingConfig(trackingLoad);
    }

    if (!anyRemoved) {
        return;
    }
    publishTrackerRecords();
    if (removed.empty()) {
        return;
    }
    // Tracker destructors wait for their mapping tasks, so they run on the pool; the task's
    // owner id lets the service wait for it before the datasets the trackers use go.
    PoolTask task = PoolTask::create([held = LastFirstRelease(std::move(removed))]() mutable { held.release(); });
    task.data->ownerId = deletionOwnerId;
    if (status.synchronous.load()) {
        task.run();
        return;
    }
    if (!cmp::ComputeEngine::get_instance().getThreadPool().enqueue(task, TaskPriority::Normal)) {
        // A stopping pool takes nothing.
        task.run();
    }
}

void TrackerManager::runInitializer(MultiFrame& frames, bool& tracking) {
    if (!initializer || frames.keyFrames.empty()) {
        return;
    }
    const std::int64_t id = initializer->datasetId;
    KeyFrame first = frames.keyFrames.front();
    const int state = initializer->process(first);
    if (state == kInitializerFailed) {
        initializer.reset();
        return;
    }
    if (state != kInitializerDone) {
        return;
    }

    const std::shared_ptr<DatasetBase> dataset = (*collectionManager)->getDatasetForId(id);
    if (!dataset) {
        initializer.reset();
        return;
    }
    TrackMode mode{};
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = trackModes.find(id);
        if (found == trackModes.end()) {
            // Every path that installs an initialiser records a mode first; without one there is
            // nothing to build the tracker for.
            initializer.reset();
            return;
        }
        mode = found->second;
    }
    std::shared_ptr<MapCollection> collection = std::dynamic_pointer_cast<MapCollection>(dataset);
    if (!collection) {
        // An image-target dataset grows its map in its extended collection.
        collection = (*collectionManager)->getExtendedCollection(id);
    }
    if (!collection || collection->getActive() < 0 ||
        static_cast<std::uint64_t>(collection->getActive()) >= collection->size()) {
        initializer.reset();
        return;
    }
    Map& activeMap = collection->getActiveMap();
    std::shared_ptr<TrackerBase> tracker = creator.createTrackerFromInitializer(frames, initializer, collection, mode);
    if (!tracker) {
        initializer.reset();
        return;
    }

    trackers.erase(std::remove_if(trackers.begin(), trackers.end(),
                                  [id](const std::shared_ptr<TrackerBase>& other) { return other->datasetId == id; }),
                   trackers.end());
    tracker->lastFrameId = frames.lastFrameId;
    trackers.push_back(std::move(tracker));
    (*recognizerService)->updateRecognizerService(trackers, tracking);
    activeMap.setGood(true);
    initializer.reset();
    {
        // An image dataset whose extended tracker has started is tracked as a map from now on.
        std::lock_guard<std::mutex> lock(mutex);
        const auto entry = trackModes.find(id);
        if (entry != trackModes.end() && entry->second == TrackMode::ImageTargetExtended) {
            entry->second = TrackMode::Instant;
        }
    }
    publishTrackerRecords();
}

void TrackerManager::publishTrackerRecords() {
    // Written outside the lock: no tracker is called under `mutex`.
    recordScratch.resize(trackers.size());
    for (std::size_t i = 0; i < trackers.size(); ++i) {
        TrackerBase& tracker = *trackers[i];
        TrackerRecord& record = recordScratch[i];
        record.datasetId = tracker.datasetId;
        record.name = tracker.trackerName;
        record.active = tracker.isTrackerActive();
        record.extended = tracker.extendedTracking;
        record.pose = tracker.getTargetState().poseMatrix;
    }
    std::lock_guard<std::mutex> lock(mutex);
    trackerRecords.swap(recordScratch);
    // The frames the trackers last ran on: the service's own multi-frame is refilled by the
    // camera thread.
    if (!lastRunFrame.keyFrames.empty()) {
        const KeyFrame& first = lastRunFrame.keyFrames.front();
        publishedCameraModel = first->cameraModel;
        if (first->externalPoseSet) {
            publishedExternalPose = first->externalPose;
        } else {
            publishedExternalPose.reset();
        }
    }
}

}  // namespace keldra
