#pragma once

#include "engine/service/PvBaseCommandFactory.h"

namespace keldra {

class PaviskIr3dService;

// Sets the orientation of the plane instant tracking starts on, in degrees.
class SetInstantTrackingPlaneOrientationCommand : public PvBaseCommand {
public:
    SetInstantTrackingPlaneOrientationCommand(double degrees, PvBaseCommandFactory::Completion completion,
                                              PaviskIr3dService* service);

    void execute() override;

private:
    double degrees;
    PvBaseCommandFactory::Completion completion;
    PaviskIr3dService* service;
};

}  // namespace keldra
