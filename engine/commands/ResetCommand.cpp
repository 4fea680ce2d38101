/*
 * Resets the tracker manager in a fixed order. Trackers and the initialiser are reset in place,
 * then instant-mode datasets are returned to image tracking or destroyed. The tracker list is
 * emptied and published, and only after that are the trackers and the initialiser released, the
 * service reset and the completion called.
 */
#include "engine/commands/ResetCommand.h"

#include "engine/commands/TrackerManagerEdits.h"
#include "engine/image_tracking/TrackerBase.h"
#include "engine/map/CollectionManager.h"
#include "engine/map/DatasetBase.h"
#include "engine/service/PaviskIr3dService.h"
#include "engine/slam_init/Initializer.h"

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace keldra {

ResetCommand::ResetCommand(PvBaseCommandFactory::Completion completion, PaviskIr3dService* service,
                           CollectionManager* collectionManager)
    : completion(std::move(completion)), service(service), collectionManager(collectionManager) {}

void ResetCommand::execute() {
    TrackerManager& manager = service->trackerManager;
    for (const std::shared_ptr<TrackerBase>& tracker : manager.trackers) {
        tracker->reset();
    }
    if (manager.initializer) {
        manager.initializer->reset();
    }
    // The ids are copied out under the mutex, so the track-mode edits and destructions below run
    // without holding it.
    std::vector<long> instantDatasets;
    {
        std::lock_guard<std::mutex> lock(manager.mutex);
        for (const auto& [id, mode] : manager.trackModes) {
            if (mode == TrackMode::Instant) {
                instantDatasets.push_back(id);
            }
        }
    }
    for (const long id : instantDatasets) {
        // An image dataset under extended tracking returns to image-target tracking, keeping its
        // extended map: the reset comes with every switch of the low-power mode.
        const std::shared_ptr<DatasetBase> dataset = collectionManager->getDatasetForId(id);
        if (dataset != nullptr && dataset->getType() == DatasetBase::kImageTargetType) {
            setTrackMode(manager, id, TrackMode::ImageTargetExtended);
        } else {
            (void)collectionManager->destroyDataset(id);
        }
    }
    // The list is moved out and published empty before the trackers are destroyed; clear() makes
    // sure the moved-from list is empty.
    TrackerManager::TrackerList released = std::move(manager.trackers);
    manager.trackers.clear();
    manager.publishTrackerRecords();
    released.clear();
    // Unlike the reset() call above, this releases the pointer itself.
    manager.initializer.reset();
    service->resetService();
    completion();
}

}  // namespace keldra
