/*
 * Connects an app-driven Metal render loop to the SDK's external Metal rendering system.
 * initWithDelegate builds the mode inside a shared_ptr. createRenderingSystem builds the system
 * through the component configuration, and finishInitialization gives the data source connector
 * the SDK object. validate runs at each start: it checks the app's view rectangle, passes the app
 * closures that forward to the system's update and draw handlers, and reports the view size to the
 * manager. Both the mode and its connector hold the app delegate only weakly.
 */
#include "api/OXExternalMetalRenderingMode.h"

#include "api/ExternalMetalRenderingDataSourceConnector.h"
#include "api/ExternalRenderingViewCheck.h"
#include "api/OXNativeSDKManager.h"
#include "api/OXOvrixNativeSDK.h"
#include "api/RenderingSystemPerComponent.h"
#include "platform/ios/rendering/ExternalMetalRenderingSystem.h"
#include "platform/ios/rendering/iOSComponentConfiguration.h"

#include <functional>
#include <utility>

std::shared_ptr<OXExternalMetalRenderingMode> OXExternalMetalRenderingMode::initWithDelegate(
    std::weak_ptr<OXExternalMetalRenderingProtocol> delegate) {
    // Construction must go through the private constructor into a shared_ptr, because validate
    // uses weak_from_this. A mode not owned by a shared_ptr would get an already-expired weakSelf,
    // and the app's handlers would never run.
    return std::shared_ptr<OXExternalMetalRenderingMode>(new OXExternalMetalRenderingMode(std::move(delegate)));
}

OXExternalMetalRenderingMode::OXExternalMetalRenderingMode(std::weak_ptr<OXExternalMetalRenderingProtocol> delegate)
    : _internalDelegate(delegate),
      _dataSourceConnector(std::make_shared<ovrix::ios::ExternalMetalRenderingDataSourceConnector>(delegate)),
      _underlyingExternalMetalRenderingSystem(
          std::make_unique<ovrix::ios::RenderingSystemPerComponent<ovrix::sdk::ExternalMetalRenderingSystem>>()) {}

OXExternalMetalRenderingMode::~OXExternalMetalRenderingMode() = default;

const std::shared_ptr<ovrix::sdk::ExternalMetalRenderingSystem>&
OXExternalMetalRenderingMode::underlyingExternalMetalRenderingSystem() const {
    return _underlyingExternalMetalRenderingSystem->system();
}

std::shared_ptr<ovrix::sdk::RenderingSystem> OXExternalMetalRenderingMode::createRenderingSystem(
    ovrix::ios::iOSComponentConfiguration* configuration) {
    // The factory lambda captures this and the connector, so the system is built around the same
    // connector that finishInitialization later fills in.
    return _underlyingExternalMetalRenderingSystem->systemFor(
        configuration, [this](ovrix::ios::iOSComponentConfiguration& c) {
            return c.createExternalMetalRenderingSystem(_dataSourceConnector);
        });
}

void OXExternalMetalRenderingMode::finishInitialization(const std::shared_ptr<OXNativeSDKManager>& manager) {
    _dataSourceConnector->setNativeSDKManager(manager ? manager->nativeObjCSDK() : nullptr);
}

bool OXExternalMetalRenderingMode::validate(const std::shared_ptr<OXNativeSDKManager>& manager, NSError* error) {
    const std::shared_ptr<OXOvrixNativeSDK> sdk = manager ? manager->nativeObjCSDK() : nullptr;
    const std::shared_ptr<OXExternalMetalRenderingProtocol> delegate = internalDelegate();
    const CGRect rect = delegate ? delegate->viewSizeForExternalRenderingInOvrixNativeSDK(sdk.get()) : CGRectZero;
    // This check must keep rejecting the zero rectangle. It is the only guard on delegate, which
    // is used below without a null test.
    if (!ovrix::ios::checkExternalRenderingViewRect(rect, "metal", error)) {
        return false;
    }
    // The system's handlers are taken once per start, so a frame only runs them; they do nothing
    // once the mode is gone (or had no system at start, or the system went).
    using DrawHandler = std::function<void(std::shared_ptr<MTLRenderCommandEncoder>)>;
    const std::weak_ptr<OXExternalMetalRenderingMode> weakSelf = weak_from_this();
    const auto& system = _underlyingExternalMetalRenderingSystem->system();
    delegate->ovrixNativeSDKDidCreateExternalMetalUpdateHandler(
        sdk.get(), [weakSelf, update = system ? system->getExternalUpdateHandler() : std::function<void()>()] {
            if (update && !weakSelf.expired()) {
                update();
            }
        });
    delegate->ovrixNativeSDKDidCreateExternalMetalDrawHandler(
        sdk.get(), [weakSelf, draw = system ? system->getExternalDrawHandler()
                                            : DrawHandler()](std::shared_ptr<MTLRenderCommandEncoder> encoder) {
            if (draw && !weakSelf.expired()) {
                draw(std::move(encoder));
            }
        });
    if (manager) {
        // The transition's outcome is not checked; validate returns true whenever the rectangle
        // passed.
        manager->shouldTransitionToSize(rect.size, nullptr);
    }
    return true;
}
