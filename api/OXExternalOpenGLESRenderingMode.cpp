#include "api/OXExternalOpenGLESRenderingMode.h"

#include "api/ExternalRenderingViewCheck.h"
#include "api/OXNativeSDKManager.h"
#include "api/OXOvrixNativeSDK.h"

#include <functional>
#include <utility>

std::shared_ptr<OXExternalOpenGLESRenderingMode> OXExternalOpenGLESRenderingMode::initWithDelegate(
    std::weak_ptr<OXExternalOpenGLESRenderingProtocol> delegate, NSUInteger version) {
    if (!isSupportedVersion(version)) {
        return nullptr;
    }
    return std::shared_ptr<OXExternalOpenGLESRenderingMode>(
        new OXExternalOpenGLESRenderingMode(std::move(delegate), version));
}

OXExternalOpenGLESRenderingMode::OXExternalOpenGLESRenderingMode(
    std::weak_ptr<OXExternalOpenGLESRenderingProtocol> delegate, NSUInteger version)
    : OXOpenGLESRenderingMode(version),
      _renderingDelegate(delegate),
      _dataSourceConnector(std::make_shared<ovrix::ios::ExternalOpenGLESRenderingDataSourceConnector>(delegate)) {}

void OXExternalOpenGLESRenderingMode::finishInitialization(const std::shared_ptr<OXNativeSDKManager>& manager) {
    _dataSourceConnector->setNativeSDKManager(manager ? manager->nativeObjCSDK() : nullptr);
}

bool OXExternalOpenGLESRenderingMode::validate(const std::shared_ptr<OXNativeSDKManager>& manager, NSError* error) {
    const std::shared_ptr<OXOvrixNativeSDK> sdk = manager ? manager->nativeObjCSDK() : nullptr;
    const std::shared_ptr<OXExternalOpenGLESRenderingProtocol> delegate = renderingDelegate();
    const CGRect rect = delegate ? delegate->eaglViewSizeForExternalRenderingInOvrixNativeSDK(sdk.get()) : CGRectZero;
    if (!ovrix::ios::checkExternalRenderingViewRect(rect, "eagl", error)) {
        return false;
    }
    const std::weak_ptr<OXExternalOpenGLESRenderingMode> weakSelf = weak_from_this();
    delegate->ovrixNativeSDKDidCreateExternalOpenGLESUpdateHandler(sdk.get(), [weakSelf] {
        if (const auto self = weakSelf.lock()) {
            self->updateFrame();
        }
    });
    delegate->ovrixNativeSDKDidCreateExternalOpenGLESDrawHandler(sdk.get(), [weakSelf] {
        if (const auto self = weakSelf.lock()) {
            self->drawFrame();
        }
    });
    if (manager) {
        manager->shouldTransitionToSize(rect.size, nullptr);
    }
    return true;
}

void OXExternalOpenGLESRenderingMode::updateFrame() {}

void OXExternalOpenGLESRenderingMode::drawFrame() {}
