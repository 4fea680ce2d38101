/*
 * Registers a dataset with the collection manager and, on success, records a track mode chosen
 * from the dataset itself: its type, whether any of its maps carries an edge model, and an
 * optional mode given by the caller.
 */
#include "engine/commands/SetDatasetCommand.h"

#include "engine/commands/TrackerManagerEdits.h"
#include "engine/map/CollectionManager.h"
#include "engine/map/DatasetBase.h"
#include "engine/map/MapCollection.h"
#include "engine/map/MapReader.h"
#include "engine/recognition/OXC.h"
#include "engine/service/PaviskIr3dService.h"

#include <cstdint>
#include <utility>

namespace keldra {

namespace {

// The classification settings the engine tracks every target collection with.
constexpr std::int32_t kTrackedReserved0 = 320;
constexpr std::int32_t kTrackedCandidates = 1;
constexpr std::int32_t kTrackedReserved2 = 384;

// Asked of the collection itself: the dataset manager answers this only for datasets with
// target properties, which a dataset just registered does not have yet.
bool someMapHasEdgeModel(const MapCollection& collection) {
    // Stops at the first map with an edge model; an empty collection gives false.
    for (const Map& map : collection) {
        if (MapReader(map).get().getEdgeModel() != nullptr) {
            return true;
        }
    }
    return false;
}

// The checks run in priority order: image type, then edge model, then trackedAs. A map collection
// without an edge model and with trackedAs set to Instant gives Instant, while the same trackedAs
// on a dataset that is not a map collection falls through to ObjectMap.
TrackMode registeredTrackMode(DatasetBase& dataset, std::optional<TrackMode> trackedAs) {
    if (dataset.getType() == DatasetBase::kImageTargetType) {
        return TrackMode::ImageTargetExtended;
    }
    const auto* maps = dynamic_cast<const MapCollection*>(&dataset);
    if (maps != nullptr && someMapHasEdgeModel(*maps)) {
        return TrackMode::HybridObjectMap;
    }
    return maps != nullptr && trackedAs ? *trackedAs : TrackMode::ObjectMap;
}

}  // namespace

SetDatasetCommand::SetDatasetCommand(long datasetId, std::shared_ptr<DatasetBase> dataset,
                                     PvBaseCommandFactory::StatusCompletion completion, PaviskIr3dService* service,
                                     CollectionManager* collectionManager, std::optional<TrackMode> trackedAs)
    : datasetId(datasetId),
      dataset(std::move(dataset)),
      completion(std::move(completion)),
      service(service),
      collectionManager(collectionManager),
      trackedAs(trackedAs) {}

void SetDatasetCommand::execute() {
    // Applied only when the dataset's dynamic type is OXC; other datasets pass through unchanged.
    if (auto* targets = dynamic_cast<OXC*>(dataset.get())) {
        targets->setClassificationSettings(kTrackedReserved0, kTrackedCandidates, kTrackedReserved2);
    }
    const ReturnStatus status = collectionManager->setCollection(datasetId, dataset);
    if (status.success) {
        // Reached only on success, so a refused id keeps whatever track mode it already had.
        setTrackMode(service->trackerManager, datasetId, registeredTrackMode(*dataset, trackedAs));
    }
    completion(status);
}

}  // namespace keldra
