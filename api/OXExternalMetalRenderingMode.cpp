#include "api/OXExternalMetalRenderingMode.h"

#include "api/ExternalRenderingViewCheck.h"
#include "api/OXNativeSDKManager.h"
#include "api/OXOvrixNativeSDK.h"

#include <functional>
#include <utility>

std::shared_ptr<OXExternalMetalRenderingMode> OXExternalMetalRenderingMode::initWithDelegate(
    std::weak_ptr<OXExternalMetalRenderingProtocol> delegate) {
    return std::shared_ptr<OXExternalMetalRenderingMode>(new OXExternalMetalRenderingMode(std::move(delegate)));
}

OXExternalMetalRenderingMode::OXExternalMetalRenderingMode(std::weak_ptr<OXExternalMetalRenderingProtocol> delegate)
    : _internalDelegate(delegate),
      _dataSourceConnector(std::make_shared<ovrix::ios::ExternalMetalRenderingDataSourceConnector>(delegate)) {}

void OXExternalMetalRenderingMode::finishInitialization(const std::shared_ptr<OXNativeSDKManager>& manager) {
    _dataSourceConnector->setNativeSDKManager(manager ? manager->nativeObjCSDK() : nullptr);
}

bool OXExternalMetalRenderingMode::validate(const std::shared_ptr<OXNativeSDKManager>& manager, NSError* error) {
    const std::shared_ptr<OXOvrixNativeSDK> sdk = manager ? manager->nativeObjCSDK() : nullptr;
    const std::shared_ptr<OXExternalMetalRenderingProtocol> delegate = internalDelegate();
    const CGRect rect = delegate ? delegate->viewSizeForExternalRenderingInOvrixNativeSDK(sdk.get()) : CGRectZero;
    if (!ovrix::ios::checkExternalRenderingViewRect(rect, "metal", error)) {
        return false;
    }
    const std::weak_ptr<OXExternalMetalRenderingMode> weakSelf = weak_from_this();
    delegate->ovrixNativeSDKDidCreateExternalMetalUpdateHandler(sdk.get(), [weakSelf] {
        if (const auto self = weakSelf.lock()) {
            self->updateFrame();
        }
    });
    delegate->ovrixNativeSDKDidCreateExternalMetalDrawHandler(
        sdk.get(), [weakSelf](std::shared_ptr<MTLRenderCommandEncoder> encoder) {
            if (const auto self = weakSelf.lock()) {
                self->drawFrame(encoder);
            }
        });
    if (manager) {
        manager->shouldTransitionToSize(rect.size, nullptr);
    }
    return true;
}

void OXExternalMetalRenderingMode::updateFrame() {}

void OXExternalMetalRenderingMode::drawFrame(const std::shared_ptr<MTLRenderCommandEncoder>&) {}
