#pragma once

#include "engine/service/PvBaseCommandFactory.h"

namespace keldra {

class PaviskIr3dService;

// Sets the orientation, in degrees, of the plane instant tracking starts on (and the gravity
// plane detection assumes). The completion takes nothing.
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
