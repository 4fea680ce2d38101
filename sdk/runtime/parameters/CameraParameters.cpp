/*
 * Lets callers read and watch the camera values through a pointer to the camera bridge's
 * parameters, which may be unset. Every call checks the pointer: once linked it forwards, so reads
 * and handler changes run under the values' lock; unlinked, getters return zero values and handler
 * calls are dropped.
 */
#include "sdk/runtime/parameters/CameraParameters.h"

#include "sdk/runtime/parameters/CameraParametersInternal.h"

#include <utility>

namespace ovrix::sdk {

float CameraParameters::getHorizontalFieldOfView() const {
    return _internal != nullptr ? _internal->getHorizontalFov() : 0.0f;
}

// A handler added before linking is discarded, not queued: linking later does not register it, so
// it has to be added again after setInternalCameraParameters.
void CameraParameters::addHorizontalFieldOfViewChangedHandler(unsigned long id, std::function<void(float)> handler) {
    if (_internal != nullptr) {
        _internal->addHorizontalFovChangedHandler(id, std::move(handler));
    }
}

// Before linking, removal does nothing.
void CameraParameters::removeHorizontalFieldOfViewChangedHandler(unsigned long id) {
    if (_internal != nullptr) {
        _internal->removeHorizontalFovChangedHandler(id);
    }
}

float CameraParameters::getCameraToSurfaceCorrectedFieldOfView() const {
    return _internal != nullptr ? _internal->getCameraToSurfaceCorrectedFov() : 0.0f;
}

void CameraParameters::addCameraToSurfaceCorrectedFieldOfViewChangedHandler(unsigned long id,
                                                                            std::function<void(float)> handler) {
    if (_internal != nullptr) {
        _internal->addCameraToSurfaceCorrectedFovChangedHandler(id, std::move(handler));
    }
}

void CameraParameters::removeCameraToSurfaceCorrectedFieldOfViewChangedHandler(unsigned long id) {
    if (_internal != nullptr) {
        _internal->removeCameraToSurfaceCorrectedFovChangedHandler(id);
    }
}

// Unlinked, this returns a default-constructed Size rather than failing; callers that need a real
// frame size have to know the object is linked.
Size<int> CameraParameters::getCameraFrameSize() const {
    return _internal != nullptr ? _internal->getCameraFrameSize() : Size<int>{};
}

void CameraParameters::addCameraFrameSizeChangedHandler(unsigned long id,
                                                        std::function<void(const Size<int>&)> handler) {
    if (_internal != nullptr) {
        _internal->addCameraFrameSizeChangedHandler(id, std::move(handler));
    }
}

void CameraParameters::removeCameraFrameSizeChangedHandler(unsigned long id) {
    if (_internal != nullptr) {
        _internal->removeCameraFrameSizeChangedHandler(id);
    }
}

// Unlinked, the position reads Unspecified.
CameraPosition CameraParameters::getCameraPosition() const {
    return _internal != nullptr ? _internal->getCameraPosition() : CameraPosition::Unspecified;
}

void CameraParameters::addCameraPositionChangedHandler(unsigned long id, std::function<void(CameraPosition)> handler) {
    if (_internal != nullptr) {
        _internal->addCameraPositionChangedHandler(id, std::move(handler));
    }
}

void CameraParameters::removeCameraPositionChangedHandler(unsigned long id) {
    if (_internal != nullptr) {
        _internal->removeCameraPositionChangedHandler(id);
    }
}

}  // namespace ovrix::sdk
