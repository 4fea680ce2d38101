#include "sdk/runtime/parameters/RuntimeParametersInternal.h"

#include <utility>

namespace ovrix::universal_sdk {

using ovrix::sdk::Scale2D;
using ovrix::sdk::Size;

RuntimeParametersInternal::RuntimeParametersInternal()
    : _surfaceSize(Size<int>{0, 0}), _cameraToSurfaceScaling(Scale2D<float>{0.0f, 0.0f}), _cameraToSurfaceAngle(0.0f) {}

Scale2D<float> RuntimeParametersInternal::calculateCameraToSurfaceScaling(Size<int> surfaceSize,
                                                                          Size<int> cameraFrameSize, float angle) {
    const float surfaceAspect = static_cast<float>(surfaceSize.width) / static_cast<float>(surfaceSize.height);
    const float frameWidth = static_cast<float>(cameraFrameSize.width);
    const float frameHeight = static_cast<float>(cameraFrameSize.height);
    // A frame turned by a quarter or three quarters shows its height across the surface.
    const bool turned = angle == 90.0f || angle == 270.0f;
    const float frameAspect = turned ? frameHeight / frameWidth : frameWidth / frameHeight;
    if (frameAspect > surfaceAspect) {
        return Scale2D<float>{frameAspect / surfaceAspect, 1.0f};
    }
    return Scale2D<float>{1.0f, surfaceAspect / frameAspect};
}

void RuntimeParametersInternal::setSurfaceSize(Size<int> size) {
    _surfaceSize.setValue(size);
    updateScaling();
}

void RuntimeParametersInternal::setCameraToSurfaceAngle(float degrees) {
    _cameraToSurfaceAngle.setValue(degrees);
    updateScaling();
}

void RuntimeParametersInternal::cameraFrameSizeChanged(Size<int> size) {
    _cameraFrameSize = size;
    updateScaling();
}

void RuntimeParametersInternal::addSurfaceSizeChangedHandler(unsigned long id,
                                                             std::function<void(Size<int>)> handler) {
    _surfaceSize.addHandler(id, std::move(handler));
}

void RuntimeParametersInternal::addCameraToSurfaceScalingChangedHandler(
    unsigned long id, std::function<void(Scale2D<float>)> handler) {
    _cameraToSurfaceScaling.addHandler(id, std::move(handler));
}

void RuntimeParametersInternal::addCameraToSurfaceAngleChangedHandler(unsigned long id,
                                                                      std::function<void(float)> handler) {
    _cameraToSurfaceAngle.addHandler(id, std::move(handler));
}

void RuntimeParametersInternal::updateScaling() {
    const Size<int> surface = _surfaceSize.getValue();
    if (_cameraFrameSize.width <= 0 || _cameraFrameSize.height <= 0 || surface.width <= 0 || surface.height <= 0) {
        return;
    }
    _cameraToSurfaceScaling.setValue(
        calculateCameraToSurfaceScaling(surface, _cameraFrameSize, _cameraToSurfaceAngle.getValue()));
}

}  // namespace ovrix::universal_sdk
