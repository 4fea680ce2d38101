/*
 * Stops extended tracking for one dataset. When any tracker belongs to the dataset, recognition is
 * halted, and the dataset's extended trackers are taken out of the run list and reset. Then, on
 * every path, the active map is reset and the recognition-stopped flag is cleared. The status of
 * the map reset goes to the completion.
 */
#include "engine/commands/StopExtendedTrackingCommand.h"

#include "engine/commands/TrackerManagerEdits.h"
#include "engine/image_tracking/TrackerBase.h"
#include "engine/map/CollectionManager.h"
#include "engine/service/PaviskIr3dService.h"
#include "engine/service/RecognizerService.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace keldra {

StopExtendedTrackingCommand::StopExtendedTrackingCommand(long datasetId,
                                                         PvBaseCommandFactory::StatusCompletion completion,
                                                         PaviskIr3dService* service,
                                                         CollectionManager* collectionManager,
                                                         RecognizerService* recognizer)
    : datasetId(datasetId),
      completion(std::move(completion)),
      service(service),
      collectionManager(collectionManager),
      recognizer(recognizer) {}

void StopExtendedTrackingCommand::execute() {
    TrackerManager& manager = service->trackerManager;
    // Recognition is stopped only when the dataset has at least one tracker of any kind. Otherwise
    // the run list is left alone.
    const bool tracked =
        std::any_of(manager.trackers.begin(), manager.trackers.end(),
                    [this](const std::shared_ptr<TrackerBase>& tracker) { return tracker->datasetId == datasetId; });
    if (tracked) {
        service->stopRecognitionService();
        const TrackerManager::TrackerList stopped = takeTrackers(manager, [this](const TrackerBase& tracker) {
            return tracker.datasetId == datasetId && tracker.extendedTracking;
        });
        for (const std::shared_ptr<TrackerBase>& tracker : stopped) {
            // Trackers are reset only after takeTrackers has removed them and published the
            // shorter list.
            tracker->reset();
        }
    }
    const ReturnStatus status = collectionManager->resetActiveMap(datasetId);
    // This is cleared even when no tracker matched, so recognition resumes on every path.
    recognizer->recognitionStopped.store(false);
    completion(status);
}

}  // namespace keldra
