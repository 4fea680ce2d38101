/*
 * Gives the base rendering configuration its neutral answers: no view, no rendering system, never
 * valid, never available, and no work on initialization or startup. Every argument is ignored.
 */
#include "api/OXRenderingConfiguration.h"

#include "platform/compat/uikit/UIView.h"
#include "platform/ios/rendering/RenderingSystem.h"

std::shared_ptr<UIView> OXRenderingConfiguration::view() const {
    return nullptr;
}

void OXRenderingConfiguration::finishInitialization(const std::shared_ptr<OXNativeSDKManager>&) {}

std::shared_ptr<ovrix::sdk::RenderingSystem> OXRenderingConfiguration::createRenderingSystem(
    ovrix::ios::iOSComponentConfiguration*) {
    return nullptr;
}

// Returns false without writing through `error`.
bool OXRenderingConfiguration::validate(const std::shared_ptr<OXNativeSDKManager>&, NSError*) {
    return false;
}

void OXRenderingConfiguration::applyStartupConfiguration(const std::shared_ptr<OXNativeSDKStartupConfiguration>&) {}

bool OXRenderingConfiguration::isAvailableForCurrentDevice() const {
    return false;
}
