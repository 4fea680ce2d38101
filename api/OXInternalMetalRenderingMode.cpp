/*
 * Connects the SDK-driven Metal render loop, whose view the SDK owns, to the app's delegate. The
 * mode builds the internal Metal rendering system through the component configuration.
 * finishInitialization then takes the system's view and gives the connector the SDK object, and
 * applyStartupConfiguration sets the frame rate. Both read the system, so they only take effect
 * after createRenderingSystem.
 */
#include "api/OXInternalMetalRenderingMode.h"

#include "api/InternalMetalRenderingDataSourceConnector.h"
#include "api/OXNativeSDKManager.h"
#include "api/OXNativeSDKStartupConfiguration.h"
#include "api/OXOvrixNativeSDK.h"
#include "api/RenderingSystemPerComponent.h"
#include "platform/ios/rendering/InternalMetalRenderingSystem.h"
#include "platform/ios/rendering/iOSComponentConfiguration.h"
#include "platform/ios/rendering/OXMetalView.h"

#include <utility>

std::shared_ptr<OXInternalMetalRenderingMode> OXInternalMetalRenderingMode::initWithDelegate(
    std::weak_ptr<OXInternalMetalRenderingProtocol> delegate) {
    return std::shared_ptr<OXInternalMetalRenderingMode>(new OXInternalMetalRenderingMode(std::move(delegate)));
}

OXInternalMetalRenderingMode::OXInternalMetalRenderingMode(std::weak_ptr<OXInternalMetalRenderingProtocol> delegate)
    : _internalDelegate(delegate),
      _dataSourceConnector(std::make_shared<ovrix::ios::InternalMetalRenderingDataSourceConnector>(delegate)),
      _underlyingInternalMetalRenderingSystem(
          std::make_unique<ovrix::ios::RenderingSystemPerComponent<ovrix::sdk::InternalMetalRenderingSystem>>()) {}

OXInternalMetalRenderingMode::~OXInternalMetalRenderingMode() = default;

const std::shared_ptr<ovrix::sdk::InternalMetalRenderingSystem>&
OXInternalMetalRenderingMode::underlyingInternalMetalRenderingSystem() const {
    return _underlyingInternalMetalRenderingSystem->system();
}

std::shared_ptr<ovrix::sdk::RenderingSystem> OXInternalMetalRenderingMode::createRenderingSystem(
    ovrix::ios::iOSComponentConfiguration* configuration) {
    return _underlyingInternalMetalRenderingSystem->systemFor(
        configuration, [this](ovrix::ios::iOSComponentConfiguration& c) {
            // The system shares this mode's connector, which finishInitialization later completes
            // with the SDK object.
            return c.createInternalMetalRenderingSystem(_dataSourceConnector);
        });
}

void OXInternalMetalRenderingMode::finishInitialization(const std::shared_ptr<OXNativeSDKManager>& manager) {
    const auto& system = _underlyingInternalMetalRenderingSystem->system();
    // Kept weakly; if the system does not exist yet, metalView() stays empty until
    // finishInitialization runs after creation.
    _metalView = system ? system->getMetalView() : nullptr;
    _dataSourceConnector->setNativeSDKManager(manager ? manager->nativeObjCSDK() : nullptr);
}

bool OXInternalMetalRenderingMode::validate(const std::shared_ptr<OXNativeSDKManager>&, NSError*) {
    return true;
}

void OXInternalMetalRenderingMode::applyStartupConfiguration(
    const std::shared_ptr<OXNativeSDKStartupConfiguration>& configuration) {
    if (!_underlyingInternalMetalRenderingSystem->system() || !configuration) {
        return;
    }
    // The configuration's rate passes through resolveTargetFrameRate, then is narrowed to unsigned
    // for the system's preferred frames per second.
    _underlyingInternalMetalRenderingSystem->system()->setPreferredFramesPerSecond(
        static_cast<unsigned>(resolveTargetFrameRate(configuration->targetFrameRate())));
}
