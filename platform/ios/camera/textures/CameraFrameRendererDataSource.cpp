/*
 * Registers four change handlers on the camera and runtime parameters, each of which only raises
 * an atomic flag. On the rendering thread, a raised flag becomes one call of the renderer's
 * geometry handler. Subclasses call updateGeometryIfRequired from their frame lookup, so the
 * geometry is refreshed just before the frame it applies to is drawn. The handlers are keyed by
 * the object's address, so removeHandlers has to run before the object goes away.
 */
#include "platform/ios/camera/textures/CameraFrameRendererDataSource.h"

#include "sdk/runtime/bridges/PlatformRuntimeInterface.h"
#include "sdk/runtime/parameters/CameraParameters.h"
#include "sdk/runtime/parameters/RuntimeParameters.h"

#include <utility>

namespace ovrix::universal_sdk {

CameraFrameRendererDataSource::CameraFrameRendererDataSource(ovrix::sdk::RuntimeParameters& runtimeParameters,
                                                             ovrix::sdk::CameraParameters& cameraParameters)
    : _runtimeParameters(runtimeParameters), _cameraParameters(cameraParameters) {
    // Each handler captures this and only stores true, so it costs little on whatever thread fires
    // it. The values themselves are read later, on the rendering thread.
    _cameraParameters.addCameraPositionChangedHandler(handlerId(),
                                                      [this](ovrix::sdk::CameraPosition) { _geometryUpdateRequired = true; });
    _cameraParameters.addCameraFrameSizeChangedHandler(
        handlerId(), [this](const ovrix::sdk::Size<int>&) { _geometryUpdateRequired = true; });
    _runtimeParameters.addSurfaceSizeChangedHandler(handlerId(),
                                                    [this](ovrix::sdk::Size<int>) { _geometryUpdateRequired = true; });
    _runtimeParameters.addCameraToSurfaceAngleChangedHandler(handlerId(),
                                                             [this](float) { _geometryUpdateRequired = true; });
}

// A source destroyed without a disconnect (the renderer destroys its source that way) must not
// leave handlers that reach it after it is gone.
CameraFrameRendererDataSource::~CameraFrameRendererDataSource() { removeHandlers(); }

void CameraFrameRendererDataSource::disconnect() { removeHandlers(); }

// Uses the same address-derived id as the registration, so it finds these handlers.
void CameraFrameRendererDataSource::removeHandlers() {
    _cameraParameters.removeCameraPositionChangedHandler(handlerId());
    _cameraParameters.removeCameraFrameSizeChangedHandler(handlerId());
    _runtimeParameters.removeSurfaceSizeChangedHandler(handlerId());
    _runtimeParameters.removeCameraToSurfaceAngleChangedHandler(handlerId());
}

void CameraFrameRendererDataSource::setGeometryUpdateRequiredHandler(CameraFrameGeometryHandler handler) {
    _geometryHandler = std::move(handler);
}

std::array<float, 8> CameraFrameRendererDataSource::updateUVLayout(bool frontCamera) {
    if (frontCamera) {
        // The u values match the back layout and v is mirrored: pair 0 is (1, 1) here against (1,
        // 0) for the back camera.
        return {1, 1, 0, 1, 0, 0, 1, 0};
    }
    return {1, 0, 0, 0, 0, 1, 1, 1};
}

void CameraFrameRendererDataSource::updateGeometryIfRequired(ovrix::sdk::Size<int> frameSize,
                                                             ovrix::sdk::CameraPosition position) {
    // Without a handler the flag stays raised, so the geometry is delivered once a handler is set.
    if (!_geometryHandler || !_geometryUpdateRequired.load()) {
        return;
    }
    // Lowered before the values are read, so that a change arriving meanwhile raises it again.
    _geometryUpdateRequired = false;
    const ovrix::sdk::Size<int> surfaceSize = _runtimeParameters.getSurfaceSize();
    // For example, with a 0 by 0 surface before layout, the flag is raised again so the next
    // looked-up frame retries.
    if (surfaceSize.width <= 0 || surfaceSize.height <= 0 || frameSize.width <= 0 || frameSize.height <= 0) {
        _geometryUpdateRequired = true;
        return;
    }
    const float angle = _runtimeParameters.getCameraToSurfaceAngle();
    const ovrix::sdk::Scale2D<float> scale =
        PlatformRuntimeInterface::calculateCameraToSurfaceScaling(surfaceSize, frameSize, angle);
    _geometryHandler(angle, scale, updateUVLayout(position == ovrix::sdk::CameraPosition::Front));
}

}  // namespace ovrix::universal_sdk
