/*
 * Forwards each rendering-configuration call to the Metal mode it holds, which
 * setMetalRenderingMode may swap at any time. With no mode, each query falls back to a neutral
 * answer: a nil view and system, and NO from validate and from availability. The void calls then
 * do nothing.
 */
#include "api/OXMetalRenderingConfiguration.h"

#include "platform/ios/rendering/MetalRenderingSystem.h"
#include "platform/ios/rendering/OXMetalView.h"

#include <utility>

OXMetalRenderingConfiguration::OXMetalRenderingConfiguration(std::shared_ptr<OXMetalRenderingMode> mode)
    : _internalMetalRenderingMode(std::move(mode)) {}

void OXMetalRenderingConfiguration::setMetalRenderingMode(std::shared_ptr<OXMetalRenderingMode> mode) {
    _internalMetalRenderingMode = std::move(mode);
}

std::shared_ptr<OXMetalView> OXMetalRenderingConfiguration::metalView() const {
    // The view comes from the mode, so a bare mode gives nil here.
    return _internalMetalRenderingMode ? _internalMetalRenderingMode->metalView() : nullptr;
}

std::shared_ptr<UIView> OXMetalRenderingConfiguration::view() const {
    // An upcast of metalView(), so the generic view is nil whenever the Metal view is.
    return metalView();
}

void OXMetalRenderingConfiguration::finishInitialization(const std::shared_ptr<OXNativeSDKManager>& manager) {
    if (_internalMetalRenderingMode) {
        _internalMetalRenderingMode->finishInitialization(manager);
    }
}

std::shared_ptr<ovrix::sdk::RenderingSystem> OXMetalRenderingConfiguration::createRenderingSystem(
    ovrix::ios::iOSComponentConfiguration* configuration) {
    return _internalMetalRenderingMode ? _internalMetalRenderingMode->createRenderingSystem(configuration) : nullptr;
}

bool OXMetalRenderingConfiguration::validate(const std::shared_ptr<OXNativeSDKManager>& manager, NSError* error) {
    // Short-circuits without a mode, leaving `error` untouched.
    return _internalMetalRenderingMode && _internalMetalRenderingMode->validate(manager, error);
}

void OXMetalRenderingConfiguration::applyStartupConfiguration(
    const std::shared_ptr<OXNativeSDKStartupConfiguration>& configuration) {
    if (_internalMetalRenderingMode) {
        _internalMetalRenderingMode->applyStartupConfiguration(configuration);
    }
}

bool OXMetalRenderingConfiguration::isAvailableForCurrentDevice() const {
    // Needs both a mode and the system's Metal availability; which kind of mode it is plays no
    // part.
    return _internalMetalRenderingMode && ovrix::sdk::MetalRenderingSystem::isAvailable();
}
