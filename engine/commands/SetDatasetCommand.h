#pragma once

#include "engine/service/PvBaseCommandFactory.h"

#include <memory>
#include <optional>

namespace keldra {

class CollectionManager;
class DatasetBase;
class PaviskIr3dService;

// Registers a dataset under its id and records how it is to be tracked: image targets (15), a map
// collection with an edge model on some map (16) or without one (11), or, when the caller says
// the map collection is a saved instant map, as that (2, `trackedAs`; a collection with an edge
// model stays 16). A target collection gets the engine's classification settings first, whether
// or not the registration succeeds; a failed registration records nothing. Completes with the
// dataset manager's status.
class SetDatasetCommand : public PvBaseCommand {
public:
    SetDatasetCommand(long datasetId, std::shared_ptr<DatasetBase> dataset,
                      PvBaseCommandFactory::StatusCompletion completion, PaviskIr3dService* service,
                      CollectionManager* collectionManager, std::optional<TrackMode> trackedAs = std::nullopt);

    void execute() override;

private:
    long datasetId;
    std::shared_ptr<DatasetBase> dataset;
    PvBaseCommandFactory::StatusCompletion completion;
    PaviskIr3dService* service;
    CollectionManager* collectionManager;
    std::optional<TrackMode> trackedAs;
};

}  // namespace keldra
