/*
 * Connects an app-driven OpenGL ES render loop to the SDK's external OpenGL ES rendering system,
 * with the same start sequence as the Metal mode. The mode is built in a shared_ptr, and the
 * system is created from the component configuration with the chosen API version. The SDK object
 * is then handed to the connector, and each start checks the view rectangle, passes update and
 * draw closures to the app and reports the size to the manager. applyStartupConfiguration also
 * picks where the system renders the camera image.
 */
#include "api/OXExternalOpenGLESRenderingMode.h"

#include "api/ExternalOpenGLESRenderingDataSourceConnector.h"
#include "api/ExternalRenderingViewCheck.h"
#include "api/OXNativeSDKManager.h"
#include "api/OXNativeSDKStartupConfiguration.h"
#include "api/OXOvrixNativeSDK.h"
#include "api/RenderingSystemPerComponent.h"
#include "platform/ios/rendering/ExternalOpenGLESRenderingSystem.h"
#include "platform/ios/rendering/iOSComponentConfiguration.h"

#include <functional>
#include <utility>

std::shared_ptr<OXExternalOpenGLESRenderingMode> OXExternalOpenGLESRenderingMode::initWithDelegate(
    std::weak_ptr<OXExternalOpenGLESRenderingProtocol> delegate, NSUInteger version) {
    // An unsupported version yields nullptr before any object or connector is built, so callers
    // must test the result.
    if (!isSupportedVersion(version)) {
        return nullptr;
    }
    // Built into a shared_ptr because validate relies on weak_from_this; otherwise the handlers'
    // weakSelf would be expired from the outset.
    return std::shared_ptr<OXExternalOpenGLESRenderingMode>(
        new OXExternalOpenGLESRenderingMode(std::move(delegate), version));
}

OXExternalOpenGLESRenderingMode::OXExternalOpenGLESRenderingMode(
    std::weak_ptr<OXExternalOpenGLESRenderingProtocol> delegate, NSUInteger version)
    : OXOpenGLESRenderingMode(version),
      _renderingDelegate(delegate),
      _dataSourceConnector(std::make_shared<ovrix::ios::ExternalOpenGLESRenderingDataSourceConnector>(delegate)),
      _underlyingExternalOpenGLESRenderingSystem(
          std::make_unique<ovrix::ios::RenderingSystemPerComponent<ovrix::sdk::ExternalOpenGLESRenderingSystem>>()) {}

OXExternalOpenGLESRenderingMode::~OXExternalOpenGLESRenderingMode() = default;

const std::shared_ptr<ovrix::sdk::ExternalOpenGLESRenderingSystem>&
OXExternalOpenGLESRenderingMode::underlyingExternalOpenGLESRenderingSystem() const {
    return _underlyingExternalOpenGLESRenderingSystem->system();
}

std::shared_ptr<ovrix::sdk::RenderingSystem> OXExternalOpenGLESRenderingMode::createRenderingSystem(
    ovrix::ios::iOSComponentConfiguration* configuration) {
    return _underlyingExternalOpenGLESRenderingSystem->systemFor(
        configuration, [this](ovrix::ios::iOSComponentConfiguration& c) {
            // The version stored by the base class at construction is turned into the rendering
            // API that the configuration's factory takes, and the lambda shares this mode's
            // connector with the system.
            return c.createExternalOpenGLESRenderingSystem(convertOpenGLESRenderingAPI(version()),
                                                           _dataSourceConnector);
        });
}

void OXExternalOpenGLESRenderingMode::finishInitialization(const std::shared_ptr<OXNativeSDKManager>& manager) {
    _dataSourceConnector->setNativeSDKManager(manager ? manager->nativeObjCSDK() : nullptr);
}

bool OXExternalOpenGLESRenderingMode::validate(const std::shared_ptr<OXNativeSDKManager>& manager, NSError* error) {
    const std::shared_ptr<OXOvrixNativeSDK> sdk = manager ? manager->nativeObjCSDK() : nullptr;
    const std::shared_ptr<OXExternalOpenGLESRenderingProtocol> delegate = renderingDelegate();
    const CGRect rect = delegate ? delegate->eaglViewSizeForExternalRenderingInOvrixNativeSDK(sdk.get()) : CGRectZero;
    // Only this check keeps delegate non-null below: a missing delegate gives CGRectZero, which
    // must fail here.
    if (!ovrix::ios::checkExternalRenderingViewRect(rect, "eagl", error)) {
        return false;
    }
    // The system's handlers are taken once per start, so a frame only runs them; they do nothing
    // once the mode is gone (or had no system at start, or the system went).
    const std::weak_ptr<OXExternalOpenGLESRenderingMode> weakSelf = weak_from_this();
    const auto& system = _underlyingExternalOpenGLESRenderingSystem->system();
    delegate->ovrixNativeSDKDidCreateExternalOpenGLESUpdateHandler(
        sdk.get(), [weakSelf, update = system ? system->getExternalUpdateHandler() : std::function<void()>()] {
            if (update && !weakSelf.expired()) {
                update();
            }
        });
    delegate->ovrixNativeSDKDidCreateExternalOpenGLESDrawHandler(
        sdk.get(), [weakSelf, draw = system ? system->getExternalDrawHandler() : std::function<void()>()] {
            if (draw && !weakSelf.expired()) {
                draw();
            }
        });
    if (manager) {
        manager->shouldTransitionToSize(rect.size, nullptr);
    }
    return true;
}

void OXExternalOpenGLESRenderingMode::applyStartupConfiguration(
    const std::shared_ptr<OXNativeSDKStartupConfiguration>& configuration) {
    // Does nothing before createRenderingSystem has produced a system or when there is no
    // configuration, so this must be called after the system exists.
    if (!_underlyingExternalOpenGLESRenderingSystem->system() || !configuration) {
        return;
    }
    // Any nonzero texture name selects Texture, so 7 renders into the app's texture, while 0 means
    // no texture and falls back to CurrentFramebuffer.
    _underlyingExternalOpenGLESRenderingSystem->system()->setRenderDestination(
        configuration->cameraRenderingTargetTexture() != 0
            ? ovrix::sdk::ExternalOpenGLESRenderDestination::Texture
            : ovrix::sdk::ExternalOpenGLESRenderDestination::CurrentFramebuffer);
}
