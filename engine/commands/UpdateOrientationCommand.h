#pragma once

#include "engine/service/PvBaseCommandFactory.h"

#include <memory>

namespace keldra {

class PaviskIr3dService;

// Hands a device orientation (16 floats, a 4 x 4 matrix, column-major) to the engine service, which
// takes the array over. A command without an array only completes.
class UpdateOrientationCommand : public PvBaseCommand {
public:
    UpdateOrientationCommand(std::unique_ptr<float[]> orientation, PvBaseCommandFactory::Completion completion,
                             PaviskIr3dService* service);

    void execute() override;

private:
    std::unique_ptr<float[]> orientation;
    PvBaseCommandFactory::Completion completion;
    PaviskIr3dService* service;
};

}  // namespace keldra
