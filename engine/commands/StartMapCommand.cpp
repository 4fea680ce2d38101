/*
 * Starts a map for a dataset under a given track mode. It first clears the previous instant
 * dataset, then registers the new id with both the collection manager and the service. It then
 * builds the mode's initialiser over the collection's active map and installs it in the tracker
 * manager. The helpers decide which modes qualify and which initialiser class each one gets.
 * execute runs these steps in a fixed order, ending with the track mode being recorded and the
 * completion called.
 */
#include "engine/commands/StartMapCommand.h"

#include "common/logging/Logger.h"
#include "engine/commands/ActiveMap.h"
#include "engine/commands/DeactivateDatasetCommand.h"
#include "engine/commands/DestroyDatasetCommand.h"
#include "engine/commands/TrackerManagerEdits.h"
#include "engine/map/CollectionManager.h"
#include "engine/map/MapCollection.h"
#include "engine/map/MapReader.h"
#include "engine/service/PaviskIr3dService.h"
#include "engine/slam_init/ExtPoseInitializer.h"
#include "engine/slam_init/ExtPoseInitializerGeneric.h"
#include "engine/slam_init/GenericInitializer.h"
#include "engine/slam_init/InstantInitializer.h"
#include "engine/slam_init/SlamDescriptorInitializer.h"

#include <memory>
#include <string>
#include <utility>

namespace keldra {

namespace {

using ovrix::common_code::CategoryTag;
using ovrix::common_code::Logger;
using ovrix::common_code::LoggerLevelTag;

// These are exactly the modes that makeInitializer serves. execute checks this first, so any other
// mode returns before any dataset is touched.
bool startsMaps(TrackMode mode) {
    switch (mode) {
    case TrackMode::Instant:
    case TrackMode::ExternalPose:
    case TrackMode::ExternalPoseGeneric:
    case TrackMode::InstantAlternative:
    case TrackMode::TwoView:
    case TrackMode::Generic:
        return true;
    default:
        return false;
    }
}

// The initialiser of a track mode that starts maps, over the dataset and its active map's name.
std::shared_ptr<Initializer> makeInitializer(TrackMode mode, long datasetId, const std::string& name, bool synchronous,
                                             const std::shared_ptr<MapCollection>& collection) {
    // Instant and InstantAlternative both fall to the default InstantInitializer. Only the two
    // generic-style modes receive the collection, and only ExternalPose and TwoView take the
    // synchronous flag.
    switch (mode) {
    case TrackMode::ExternalPose:
        return std::make_shared<ExtPoseInitializer>(datasetId, name, synchronous);
    case TrackMode::ExternalPoseGeneric:
        return std::make_shared<ExtPoseInitializerGeneric>(datasetId, name, collection);
    case TrackMode::TwoView:
        return std::make_shared<SlamDescriptorInitializer>(datasetId, name, synchronous);
    case TrackMode::Generic:
        return std::make_shared<GenericInitializer>(datasetId, name, collection);
    default:
        return std::make_shared<InstantInitializer>(datasetId, name);
    }
}

}  // namespace

StartMapCommand::StartMapCommand(long datasetId, TrackMode mode, PvBaseCommandFactory::Completion completion,
                                 PaviskIr3dService* service, CollectionManager* collectionManager)
    : datasetId(datasetId),
      mode(mode),
      completion(std::move(completion)),
      service(service),
      collectionManager(collectionManager) {}

void StartMapCommand::execute() {
    if (!startsMaps(mode)) {
        Logger::log(LoggerLevelTag::Error, CategoryTag::Service, "Start map: no map initialiser for track mode %d",
                    static_cast<int>(mode));
        // The completion fires on this early return as well, so callers get it exactly once on
        // every path.
        completion();
        return;
    }
    // The previous instant dataset goes, whatever its id; before any map was started it is -1,
    // which names no dataset, and the inner commands' refusals do not matter.
    const long previous = service->getDatasetIdInstant();
    DeactivateDatasetCommand(
        previous, [](ReturnStatus) {}, service, collectionManager)
        .execute();
    DestroyDatasetCommand(
        previous, [](ReturnStatus) {}, service, collectionManager)
        .execute();
    // The collection manager must create the dataset before getDatasetForId below can find it. The
    // service then takes the same id as its instant dataset.
    collectionManager->startMap(datasetId);
    service->startMap(datasetId);

    // The cast yields null when the dataset is not a MapCollection. In that case the name stays
    // empty, and the generic initialisers receive a null collection.
    const auto collection = std::dynamic_pointer_cast<MapCollection>(collectionManager->getDatasetForId(datasetId));
    std::string name;
    // A collection without an active map also leaves the name empty.
    if (Map* map = collection != nullptr ? activeMapOf(*collection) : nullptr) {
        name = MapReader(*map).getName();
    }
    std::shared_ptr<Initializer> initializer =
        makeInitializer(mode, datasetId, name, service->status.synchronous.load(), collection);
    // The initialiser is reset and initialised before it is published, so the tracker manager
    // never receives one that has not been prepared.
    initializer->reset();
    initializer->initialize();
    TrackerManager& manager = service->trackerManager;
    // The initialiser it replaces is released here, once the new one is in place.
    const std::shared_ptr<Initializer> replaced = std::exchange(manager.initializer, std::move(initializer));
    // The mode is recorded only after the swap. setTrackMode takes the manager's mutex, so readers
    // of the mode never see it before the new initialiser is installed.
    setTrackMode(manager, datasetId, mode);
    completion();
}

}  // namespace keldra
