#include "sdk/runtime/parameters/CameraParametersInternal.h"

#include <utility>

namespace ovrix::universal_sdk {

CameraParametersInternal::CameraParametersInternal() : _horizontalFov(0.0f) {}

void CameraParametersInternal::addHorizontalFovChangedHandler(unsigned long id, std::function<void(float)> handler) {
    _horizontalFov.addHandler(id, std::move(handler));
}

void CameraParametersInternal::addCameraToSurfaceCorrectedFovChangedHandler(unsigned long id,
                                                                            std::function<void(float)> handler) {
    _cameraToSurfaceCorrectedFov.addHandler(id, std::move(handler));
}

void CameraParametersInternal::addCameraFrameSizeChangedHandler(
    unsigned long id, std::function<void(const ovrix::sdk::Size<int>&)> handler) {
    _cameraFrameSize.addHandler(id, std::move(handler));
}

void CameraParametersInternal::addCameraPositionChangedHandler(
    unsigned long id, std::function<void(ovrix::sdk::CameraPosition)> handler) {
    _cameraPosition.addHandler(id, std::move(handler));
}

}  // namespace ovrix::universal_sdk
