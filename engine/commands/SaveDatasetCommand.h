#pragma once

#include "engine/service/PvBaseCommandFactory.h"

#include <string>

namespace keldra {

class CollectionManager;

// Writes the map collection held under the id to a map-collection file at the path. Completes with
// whether the file was written; an unknown id, a dataset that is no map collection, an empty one
// or a failed write give false with the reason as the message (for the file system's refusals,
// the path and the system's reason).
class SaveDatasetCommand : public PvBaseCommand {
public:
    SaveDatasetCommand(long datasetId, std::string path, PvBaseCommandFactory::StatusCompletion completion,
                       CollectionManager* collectionManager);

    void execute() override;

private:
    long datasetId;
    std::string path;
    PvBaseCommandFactory::StatusCompletion completion;
    CollectionManager* collectionManager;
};

}  // namespace keldra
