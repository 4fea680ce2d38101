#pragma once

#include "engine/service/PvBaseCommandFactory.h"

#include <string>

namespace keldra {

class CollectionManager;

// A target's properties as its dataset gives them; the default record for an unknown id or name.
class GetPropertiesForTargetCommand : public PvBaseCommand {
public:
    GetPropertiesForTargetCommand(long datasetId, std::string targetName,
                                  PvBaseCommandFactory::TargetPropertiesCompletion completion,
                                  CollectionManager* collectionManager);

    void execute() override;

private:
    long datasetId;
    std::string targetName;
    PvBaseCommandFactory::TargetPropertiesCompletion completion;
    CollectionManager* collectionManager;
};

}  // namespace keldra
