#include "api/OXInternalOpenGLESRenderingMode.h"

#include "api/OXNativeSDKManager.h"
#include "api/OXOvrixNativeSDK.h"

#include <utility>

std::shared_ptr<OXInternalOpenGLESRenderingMode> OXInternalOpenGLESRenderingMode::initWithDelegate(
    std::weak_ptr<OXInternalOpenGLESRenderingProtocol> delegate, NSUInteger version) {
    if (!isSupportedVersion(version)) {
        return nullptr;
    }
    return std::shared_ptr<OXInternalOpenGLESRenderingMode>(
        new OXInternalOpenGLESRenderingMode(std::move(delegate), version));
}

OXInternalOpenGLESRenderingMode::OXInternalOpenGLESRenderingMode(
    std::weak_ptr<OXInternalOpenGLESRenderingProtocol> delegate, NSUInteger version)
    : OXOpenGLESRenderingMode(version),
      _renderingDelegate(delegate),
      _dataSourceConnector(std::make_shared<ovrix::ios::InternalOpenGLESRenderingDataSourceConnector>(delegate)) {}

void OXInternalOpenGLESRenderingMode::finishInitialization(const std::shared_ptr<OXNativeSDKManager>& manager) {
    _dataSourceConnector->setNativeSDKManager(manager ? manager->nativeObjCSDK() : nullptr);
}

bool OXInternalOpenGLESRenderingMode::validate(const std::shared_ptr<OXNativeSDKManager>&, NSError*) {
    return true;
}
