/*
 * Builds the OpenGL ES mode whose render loop the SDK owns. The factory checks the GL version.
 * createRenderingSystem has the component configuration make a system wired to a data source
 * connector that reaches the app's delegate. finishInitialization then takes that system's view
 * and gives the connector the SDK object. The delegate and the view are held weakly; the connector
 * and the per-component system holder are owned by the mode.
 */
#include "api/OXInternalOpenGLESRenderingMode.h"

#include "api/InternalOpenGLESRenderingDataSourceConnector.h"
#include "api/OXNativeSDKManager.h"
#include "api/OXNativeSDKStartupConfiguration.h"
#include "api/OXOvrixNativeSDK.h"
#include "api/RenderingSystemPerComponent.h"
#include "platform/ios/rendering/InternalOpenGLESRenderingSystem.h"
#include "platform/ios/rendering/iOSComponentConfiguration.h"
#include "platform/ios/rendering/OXEAGLView.h"

#include <utility>

std::shared_ptr<OXInternalOpenGLESRenderingMode> OXInternalOpenGLESRenderingMode::initWithDelegate(
    std::weak_ptr<OXInternalOpenGLESRenderingProtocol> delegate, NSUInteger version) {
    // An unsupported version yields nullptr, so no mode object is ever made for it.
    if (!isSupportedVersion(version)) {
        return nullptr;
    }
    return std::shared_ptr<OXInternalOpenGLESRenderingMode>(
        new OXInternalOpenGLESRenderingMode(std::move(delegate), version));
}

// `delegate` is copied into _renderingDelegate, not moved, because the connector is built from the
// same weak pointer next; both then see the same delegate expire.
OXInternalOpenGLESRenderingMode::OXInternalOpenGLESRenderingMode(
    std::weak_ptr<OXInternalOpenGLESRenderingProtocol> delegate, NSUInteger version)
    : OXOpenGLESRenderingMode(version),
      _renderingDelegate(delegate),
      _dataSourceConnector(std::make_shared<ovrix::ios::InternalOpenGLESRenderingDataSourceConnector>(delegate)),
      _underlyingInternalOpenGLESRenderingSystem(
          std::make_unique<ovrix::ios::RenderingSystemPerComponent<ovrix::sdk::InternalOpenGLESRenderingSystem>>()) {}

OXInternalOpenGLESRenderingMode::~OXInternalOpenGLESRenderingMode() = default;

const std::shared_ptr<ovrix::sdk::InternalOpenGLESRenderingSystem>&
OXInternalOpenGLESRenderingMode::underlyingInternalOpenGLESRenderingSystem() const {
    return _underlyingInternalOpenGLESRenderingSystem->system();
}

std::shared_ptr<ovrix::sdk::RenderingSystem> OXInternalOpenGLESRenderingMode::createRenderingSystem(
    ovrix::ios::iOSComponentConfiguration* configuration) {
    // The holder is given a factory that passes the GL API matching version() and the connector,
    // which is how the system's per-frame requests reach the delegate.
    return _underlyingInternalOpenGLESRenderingSystem->systemFor(
        configuration, [this](ovrix::ios::iOSComponentConfiguration& c) {
            return c.createInternalOpenGLESRenderingSystem(convertOpenGLESRenderingAPI(version()),
                                                           _dataSourceConnector);
        });
}

void OXInternalOpenGLESRenderingMode::finishInitialization(const std::shared_ptr<OXNativeSDKManager>& manager) {
    const auto& system = _underlyingInternalOpenGLESRenderingSystem->system();
    // Without a system the view stays null; with one, only a weak reference is kept.
    _eaglView = system ? system->getEAGLView() : nullptr;
    // A null manager, or one whose SDK object is gone, leaves the connector with a null SDK
    // object.
    _dataSourceConnector->setNativeSDKManager(manager ? manager->nativeObjCSDK() : nullptr);
}

bool OXInternalOpenGLESRenderingMode::validate(const std::shared_ptr<OXNativeSDKManager>&, NSError*) {
    return true;
}

void OXInternalOpenGLESRenderingMode::applyStartupConfiguration(
    const std::shared_ptr<OXNativeSDKStartupConfiguration>& configuration) {
    // Both a created system and a configuration are needed; otherwise the frame rate is left as it
    // was.
    if (!_underlyingInternalOpenGLESRenderingSystem->system() || !configuration) {
        return;
    }
    // The resolved frames per second is narrowed to unsigned for the system's preferred rate.
    _underlyingInternalOpenGLESRenderingSystem->system()->setPreferredFramesPerSecond(
        static_cast<unsigned>(resolveTargetFrameRate(configuration->targetFrameRate())));
}
