/*
 * Stores a per-dataset target limit, after checking that the id has both a registered dataset and
 * a recorded track mode that is not a map started on the device.
 */
#include "engine/commands/SetMaxNumberOfTargetsCommand.h"

#include "engine/commands/TrackerManagerEdits.h"
#include "engine/map/CollectionManager.h"
#include "engine/map/DatasetBase.h"
#include "engine/service/PaviskIr3dService.h"

#include <memory>
#include <optional>
#include <utility>

namespace keldra {

namespace {

// Maps started on the device track every target they hold.
bool startedMap(TrackMode mode) {
    // Instant, two-view and generic maps count as started; every other track mode may take a
    // limit.
    return mode == TrackMode::Instant || mode == TrackMode::TwoView || mode == TrackMode::Generic;
}

}  // namespace

SetMaxNumberOfTargetsCommand::SetMaxNumberOfTargetsCommand(long datasetId, int maximum,
                                                           PvBaseCommandFactory::StatusCompletion completion,
                                                           PaviskIr3dService* service,
                                                           CollectionManager* collectionManager)
    : datasetId(datasetId),
      maximum(maximum),
      completion(std::move(completion)),
      service(service),
      collectionManager(collectionManager) {}

void SetMaxNumberOfTargetsCommand::execute() {
    // Left as constructed on refusal, so every refusal completes with the same default status.
    ReturnStatus status;
    const std::shared_ptr<DatasetBase> dataset = collectionManager->getDatasetForId(datasetId);
    const std::optional<TrackMode> trackMode = findTrackMode(service->trackerManager, datasetId);
    // A maximum below 1 would mean "no room" to recognition and "no limit" to the hand-over.
    if (dataset != nullptr && trackMode.has_value() && !startedMap(*trackMode) && maximum >= 1) {
        dataset->maxNumberOfTargets.store(maximum);
        status.success = true;
    }
    completion(status);
}

}  // namespace keldra
