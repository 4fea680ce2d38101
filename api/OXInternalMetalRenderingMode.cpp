#include "api/OXInternalMetalRenderingMode.h"

#include "api/OXNativeSDKManager.h"
#include "api/OXOvrixNativeSDK.h"

#include <utility>

std::shared_ptr<OXInternalMetalRenderingMode> OXInternalMetalRenderingMode::initWithDelegate(
    std::weak_ptr<OXInternalMetalRenderingProtocol> delegate) {
    return std::shared_ptr<OXInternalMetalRenderingMode>(new OXInternalMetalRenderingMode(std::move(delegate)));
}

OXInternalMetalRenderingMode::OXInternalMetalRenderingMode(std::weak_ptr<OXInternalMetalRenderingProtocol> delegate)
    : _internalDelegate(delegate),
      _dataSourceConnector(std::make_shared<ovrix::ios::InternalMetalRenderingDataSourceConnector>(delegate)) {}

void OXInternalMetalRenderingMode::finishInitialization(const std::shared_ptr<OXNativeSDKManager>& manager) {
    _dataSourceConnector->setNativeSDKManager(manager ? manager->nativeObjCSDK() : nullptr);
}

bool OXInternalMetalRenderingMode::validate(const std::shared_ptr<OXNativeSDKManager>&, NSError*) {
    return true;
}
