/*
 * Forwards each read and handler call of the public runtime parameters to the linked internal
 * object. The link is checked on every call, so the facade works before it is linked and after it
 * is set back to null.
 */
#include "sdk/runtime/parameters/RuntimeParameters.h"

#include "sdk/runtime/parameters/RuntimeParametersInternal.h"

#include <utility>

namespace ovrix::sdk {

Size<int> RuntimeParameters::getSurfaceSize() const {
    // The facade keeps no copy of its own, so when unlinked it answers a value-initialised size.
    return _internal != nullptr ? _internal->getSurfaceSize() : Size<int>{};
}

void RuntimeParameters::addSurfaceSizeChangedHandler(unsigned long id, std::function<void(Size<int>)> handler) {
    if (_internal != nullptr) {
        // The handler is moved on; when unlinked it is dropped here and never called, even after a
        // later link.
        _internal->addSurfaceSizeChangedHandler(id, std::move(handler));
    }
}

void RuntimeParameters::removeSurfaceSizeChangedHandler(unsigned long id) {
    if (_internal != nullptr) {
        // When unlinked the call is ignored, and a handler added while linked stays with the
        // internal object.
        _internal->removeSurfaceSizeChangedHandler(id);
    }
}

Scale2D<float> RuntimeParameters::getCameraToSurfaceScaling() {
    return _internal != nullptr ? _internal->getCameraToSurfaceScaling() : Scale2D<float>{};
}

void RuntimeParameters::addCameraToSurfaceScalingChangedHandler(unsigned long id,
                                                                std::function<void(Scale2D<float>)> handler) {
    if (_internal != nullptr) {
        _internal->addCameraToSurfaceScalingChangedHandler(id, std::move(handler));
    }
}

void RuntimeParameters::removeCameraToSurfaceScalingChangedHandler(unsigned long id) {
    if (_internal != nullptr) {
        _internal->removeCameraToSurfaceScalingChangedHandler(id);
    }
}

float RuntimeParameters::getCameraToSurfaceAngle() const {
    // When unlinked this answers 0 degrees, the same as the internal object's initial angle.
    return _internal != nullptr ? _internal->getCameraToSurfaceAngle() : 0.0f;
}

void RuntimeParameters::addCameraToSurfaceAngleChangedHandler(unsigned long id, std::function<void(float)> handler) {
    if (_internal != nullptr) {
        _internal->addCameraToSurfaceAngleChangedHandler(id, std::move(handler));
    }
}

void RuntimeParameters::removeCameraToSurfaceAngleChangedHandler(unsigned long id) {
    if (_internal != nullptr) {
        _internal->removeCameraToSurfaceAngleChangedHandler(id);
    }
}

}  // namespace ovrix::sdk
