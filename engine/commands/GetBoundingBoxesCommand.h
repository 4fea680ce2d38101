#pragma once

#include "engine/service/PvBaseCommandFactory.h"

namespace keldra {

class PaviskIr3dService;

// Every tracker's bounding box in camera-frame pixels, by tracker name.
class GetBoundingBoxesCommand : public PvBaseCommand {
public:
    GetBoundingBoxesCommand(PvBaseCommandFactory::BoundingBoxesCompletion completion, PaviskIr3dService* service);

    void execute() override;

private:
    PvBaseCommandFactory::BoundingBoxesCompletion completion;
    PaviskIr3dService* service;
};

}  // namespace keldra
