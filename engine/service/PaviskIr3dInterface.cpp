/*
 * The static entry points of the engine service: making a service with its command factory, and
 * loading a tracker configuration into the global store.
 */
#include "engine/service/PaviskIr3dInterface.h"

#include "engine/config/ConfigurationStore.h"
#include "engine/service/PaviskIr3dService.h"

namespace keldra {

namespace {

const char* const kConfigurationDomain = "ConfigurationInterface";

}  // namespace

std::unique_ptr<PaviskIr3dInterface> PaviskIr3dInterface::createPaviskIr3dService(bool synchronous) {
    auto service = std::make_unique<PaviskIr3dService>(synchronous);
    // The factory is installed before the caller receives the service.
    installCommandFactory(*service);
    return service;
}

ovrix::sdk::CallStatus PaviskIr3dInterface::loadConfigurationFile(std::istream& stream) {
    // A refused file leaves every section at its defaults, not at what an earlier file set.
    ConfigurationStore::reset();
    // NotJson and WrongType both leave the switch and reach the code 1 failure below, as would any
    // outcome not listed.
    switch (ConfigurationStore::load(stream)) {
    case ConfigurationStore::LoadOutcome::Loaded:
        return ovrix::sdk::CallStatus::Success();
    case ConfigurationStore::LoadOutcome::NoVersion:
        return ovrix::sdk::CallStatus::Failure(
            ovrix::sdk::Error(2, kConfigurationDomain, "no file version number was given"));
    case ConfigurationStore::LoadOutcome::NotJson:
    case ConfigurationStore::LoadOutcome::WrongType:
        break;
    }
    return ovrix::sdk::CallStatus::Failure(ovrix::sdk::Error(1, kConfigurationDomain, "invalid json file given"));
}

}  // namespace keldra
