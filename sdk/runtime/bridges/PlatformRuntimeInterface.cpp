/*
 * Bridges the platform's lifecycle and render loop to the SDK core, and maps points between the
 * drawing surface and the camera frame. Status-returning handlers are wrapped to write their
 * status into an argument, so they fit a shared handler slot. The lifecycle operations raise when
 * the handler they need is missing, while the tick calls skip a missing handler and still reach
 * the core. Camera frame sizes flow in through a handler registered on connect, and the surface
 * size and angle are stored before the core is told.
 */
#include "sdk/runtime/bridges/PlatformRuntimeInterface.h"

#include "common/math/Matrix4.h"
#include "common/math/Vector3.h"
#include "sdk/runtime/parameters/CameraParameters.h"

#include <cmath>
#include <functional>
#include <limits>
#include <utility>

namespace ovrix::universal_sdk {

using ovrix::sdk::CallStatus;
using ovrix::sdk::Matrix4;
using ovrix::sdk::Point;
using ovrix::sdk::Scale2D;
using ovrix::sdk::Size;
using ovrix::sdk::Vector3;

namespace {

// The nearest integer, halves away from zero, kept inside the range of int.
int nearestPixel(float value) {
    const float rounded = std::round(value);
    // NaN fails both comparisons, so this test catches it as well as values at or below the int
    // minimum.
    if (!(rounded > static_cast<float>(std::numeric_limits<int>::min()))) {
        return std::isnan(rounded) ? 0 : std::numeric_limits<int>::min();
    }
    // INT_MAX is not exact in float and becomes 2^31, so the strict test clamps every value from
    // 2^31 up, none of which fits in int.
    if (!(rounded < static_cast<float>(std::numeric_limits<int>::max()))) {
        return std::numeric_limits<int>::max();
    }
    return static_cast<int>(rounded);
}

// Keeps a status-returning handler in a handler that writes the status into its argument.
SharedHandler<CallStatus&>::Function writingStatus(std::function<CallStatus()> handler) {
    // An empty handler stays empty, so the slot reports no handler and start raises instead of
    // writing a status.
    if (!handler) {
        return nullptr;
    }
    return [handler = std::move(handler)](CallStatus& status) { status = handler(); };
}

}  // namespace

PlatformRuntimeInterface::PlatformRuntimeInterface(PlatformComponentInterface& component,
                                                   ovrix::sdk::RuntimeModuleInterface& runtimeModule)
    : _component(component), _runtimeModule(runtimeModule) {}

PlatformRuntimeInterface::~PlatformRuntimeInterface() = default;

void PlatformRuntimeInterface::setComponentStartHandler(std::function<CallStatus()> handler) {
    _componentStartHandler.set(writingStatus(std::move(handler)));
}

void PlatformRuntimeInterface::setComponentStopHandler(std::function<void()> handler) {
    _componentStopHandler.set(std::move(handler));
}

void PlatformRuntimeInterface::setRenderStartHandler(std::function<CallStatus()> handler) {
    _renderStartHandler.set(writingStatus(std::move(handler)));
}

void PlatformRuntimeInterface::setRenderResumeHandler(std::function<void()> handler) {
    _renderResumeHandler.set(std::move(handler));
}

void PlatformRuntimeInterface::setRenderSuspendHandler(std::function<void()> handler) {
    _renderSuspendHandler.set(std::move(handler));
}

void PlatformRuntimeInterface::setRenderStopHandler(std::function<void()> handler) {
    _renderStopHandler.set(std::move(handler));
}

void PlatformRuntimeInterface::setRenderUpdateHandler(std::function<void()> handler) {
    _renderUpdateHandler.set(std::move(handler));
}

void PlatformRuntimeInterface::setRenderRenderHandler(std::function<void()> handler) {
    _renderRenderHandler.set(std::move(handler));
}

CallStatus PlatformRuntimeInterface::start() {
    // Read only after a handler wrote it; a missing handler raises before that.
    CallStatus componentStatus;
    if (!_componentStartHandler.call(componentStatus)) {
        throw std::bad_function_call();
    }
    // A failed component start skips the rendering start, so the render start handler is not
    // consulted and its absence does not raise.
    if (!componentStatus.success) {
        return componentStatus;
    }
    CallStatus renderStatus;
    if (!_renderStartHandler.call(renderStatus)) {
        throw std::bad_function_call();
    }
    return renderStatus;
}

void PlatformRuntimeInterface::resume() {
    if (!_renderResumeHandler.call()) {
        throw std::bad_function_call();
    }
}

void PlatformRuntimeInterface::suspend() {
    if (!_renderSuspendHandler.call()) {
        throw std::bad_function_call();
    }
}

void PlatformRuntimeInterface::stop() {
    if (!_renderStopHandler.call()) {
        throw std::bad_function_call();
    }
    // A missing component stop handler raises only after the rendering has already stopped.
    if (!_componentStopHandler.call()) {
        throw std::bad_function_call();
    }
}

void PlatformRuntimeInterface::update() {
    // The result is ignored: a missing render update handler is skipped and the core still
    // updates.
    _renderUpdateHandler.call();
    _runtimeModule.update();
}

void PlatformRuntimeInterface::draw() {
    _renderRenderHandler.call();
    _runtimeModule.draw();
}

void PlatformRuntimeInterface::surfaceChanged(Size<int> size) {
    // The parameters hold the new size before the SDK core hears of it.
    _runtimeParameters.setSurfaceSize(size);
    _runtimeModule.surfaceChanged(size);
}

void PlatformRuntimeInterface::cameraToSurfaceAngleChanged(float angle) {
    _runtimeParameters.setCameraToSurfaceAngle(angle);
    _runtimeModule.cameraToSurfaceAngleChanged(angle);
}

void PlatformRuntimeInterface::connect() {
    if (ovrix::sdk::CameraParameters* camera = _component.getCameraModuleParameters()) {
        // The handler captures this bridge and stays registered until disconnect removes it under
        // the same id.
        camera->addCameraFrameSizeChangedHandler(
            handlerId(), [this](const Size<int>& size) { _runtimeParameters.cameraFrameSizeChanged(size); });
    }
}

void PlatformRuntimeInterface::disconnect() {
    if (ovrix::sdk::CameraParameters* camera = _component.getCameraModuleParameters()) {
        camera->removeCameraFrameSizeChangedHandler(handlerId());
    }
}

Scale2D<float> PlatformRuntimeInterface::calculateCameraToSurfaceScaling(Size<int> surfaceSize,
                                                                         Size<int> cameraFrameSize,
                                                                         float cameraToSurfaceAngle) {
    return RuntimeParametersInternal::calculateCameraToSurfaceScaling(surfaceSize, cameraFrameSize,
                                                                      cameraToSurfaceAngle);
}

Point<int> PlatformRuntimeInterface::convertPoint(Point<int> point, Size<int> sourceSize, Size<int> targetSize,
                                                  float cameraToSurfaceAngle, bool screenToCamera) {
    // Also keeps the divisions below from dividing by zero.
    if (sourceSize.width <= 0 || sourceSize.height <= 0 || targetSize.width <= 0 || targetSize.height <= 0) {
        return point;
    }
    const float sourceWidth = static_cast<float>(sourceSize.width);
    const float sourceHeight = static_cast<float>(sourceSize.height);
    // Moves the origin to the centre and divides by the size: in a 100 by 100 source, pixel (25,
    // 50) becomes (-0.25, 0).
    Vector3 normalized((static_cast<float>(point.x) - sourceWidth / 2.0f) / sourceWidth,
                       (static_cast<float>(point.y) - sourceHeight / 2.0f) / sourceHeight, 0.0f);

    // The surface size goes first either way.
    const Scale2D<float> scaling =
        screenToCamera ? calculateCameraToSurfaceScaling(sourceSize, targetSize, cameraToSurfaceAngle)
                       : calculateCameraToSurfaceScaling(targetSize, sourceSize, cameraToSurfaceAngle);
    Matrix4 scale;
    scale.scale(scaling.x, scaling.y, 1.0f);
    Matrix4 rotation;
    rotation.rotateZ(cameraToSurfaceAngle);
    Matrix4 cameraToScreen = scale * rotation;
    // Screen to camera runs the camera-to-screen transform backwards, so one matrix serves both
    // directions.
    if (screenToCamera) {
        cameraToScreen.invert();
    }
    normalized.apply(cameraToScreen);

    const float targetWidth = static_cast<float>(targetSize.width);
    const float targetHeight = static_cast<float>(targetSize.height);
    // Undoes the normalizing with the target size. With scale 1 and angle 0, (-0.25, 0) in a 200
    // by 100 target gives x = -0.25 times 200 plus 100 = 50 and y = 0 times 100 plus 50 = 50.
    return Point<int>{nearestPixel(normalized.x * targetWidth + targetWidth / 2.0f),
                      nearestPixel(normalized.y * targetHeight + targetHeight / 2.0f)};
}

}  // namespace ovrix::universal_sdk
