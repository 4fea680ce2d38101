#pragma once

namespace keldra {

class PaviskIr3dService;

// Makes the engine's commands; the engine service owns the one implementation and hands it out
// through getCommandFactory(). A made command does nothing until the service executes it.
class PvBaseCommandFactory {
public:
    virtual ~PvBaseCommandFactory() = default;
};

// Gives `service` its command factory, built over the service and the components it owns. The
// commands live above the service, which therefore reaches their factory only through here.
void installCommandFactory(PaviskIr3dService& service);

}  // namespace keldra
