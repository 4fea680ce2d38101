#include "api/OXInternalOpenGLESRenderingMode.h"

#include "api/OXNativeSDKManager.h"
#include "api/OXNativeSDKStartupConfiguration.h"
#include "api/OXOvrixNativeSDK.h"
#include "platform/ios/rendering/iOSComponentConfiguration.h"
#include "platform/ios/rendering/OXEAGLView.h"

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

std::shared_ptr<ovrix::sdk::RenderingSystem> OXInternalOpenGLESRenderingMode::createRenderingSystem(
    ovrix::ios::iOSComponentConfiguration* configuration) {
    if (configuration == nullptr) {
        return nullptr;
    }
    if (!_underlyingInternalOpenGLESRenderingSystem || _systemConfiguration != configuration) {
        _underlyingInternalOpenGLESRenderingSystem = configuration->createInternalOpenGLESRenderingSystem(
            convertOpenGLESRenderingAPI(version()), _dataSourceConnector);
        _systemConfiguration = configuration;
    }
    return _underlyingInternalOpenGLESRenderingSystem;
}

void OXInternalOpenGLESRenderingMode::finishInitialization(const std::shared_ptr<OXNativeSDKManager>& manager) {
    _eaglView = _underlyingInternalOpenGLESRenderingSystem ? _underlyingInternalOpenGLESRenderingSystem->getEAGLView()
                                                           : nullptr;
    _dataSourceConnector->setNativeSDKManager(manager ? manager->nativeObjCSDK() : nullptr);
}

bool OXInternalOpenGLESRenderingMode::validate(const std::shared_ptr<OXNativeSDKManager>&, NSError*) {
    return true;
}

void OXInternalOpenGLESRenderingMode::applyStartupConfiguration(
    const std::shared_ptr<OXNativeSDKStartupConfiguration>& configuration) {
    if (!_underlyingInternalOpenGLESRenderingSystem || !configuration) {
        return;
    }
    _underlyingInternalOpenGLESRenderingSystem->setPreferredFramesPerSecond(
        static_cast<unsigned>(resolveTargetFrameRate(configuration->targetFrameRate())));
}
