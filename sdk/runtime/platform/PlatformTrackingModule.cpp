/*
 * The base tracking module's behaviour: it keeps the tracking bridge in an atomic pointer, reports
 * no platform-assisted tracking by every route (callback, status query and plug-in factory), and
 * converts points between camera-frame and screen coordinates by handing them to the runtime
 * bridge's static converter, source size first.
 */
#include "sdk/runtime/platform/PlatformTrackingModule.h"

#include "sdk/runtime/bridges/PlatformRuntimeInterface.h"

namespace ovrix::sdk {

void PlatformTrackingModule::setTrackingInterface(universal_sdk::PlatformTrackingInterface* trackingInterface) {
    // Atomic, so a derived module reading it through getTrackingInterface on another thread sees
    // either the old or the new pointer, never a torn one.
    _trackingInterface.store(trackingInterface);
}

void PlatformTrackingModule::isPlatformAssistedTrackingAvailable(
    std::function<void(TesselAvailability)> handler) const {
    // The handler runs before this call returns; it must be non-empty, since calling an empty
    // std::function throws std::bad_function_call.
    handler(TesselAvailability::NotSupported);
}

TesselAvailability PlatformTrackingModule::getCurrentPlatformAssistedTrackingAvailableStatus() const {
    return TesselAvailability::NotSupported;
}

std::shared_ptr<Plugin> PlatformTrackingModule::createPlatformAssistedTrackingPlugin(bool /*forInstantTracking*/) {
    return nullptr;
}

Point<int> PlatformTrackingModule::convertCameraFrameCoordinateToScreenCoordinate(Point<int> point,
                                                                                  Size<int> cameraFrameSize,
                                                                                  Size<int> surfaceSize,
                                                                                  float cameraToSurfaceAngle) {
    // The camera-frame size is the source and the surface size the target; the trailing false
    // selects this direction, and the reverse conversion below passes true with the two sizes
    // swapped.
    return universal_sdk::PlatformRuntimeInterface::convertPoint(point, cameraFrameSize, surfaceSize,
                                                                 cameraToSurfaceAngle, false);
}

Point<int> PlatformTrackingModule::convertScreenCoordinateToCameraFrameCoordinate(Point<int> point,
                                                                                  Size<int> surfaceSize,
                                                                                  Size<int> cameraFrameSize,
                                                                                  float cameraToSurfaceAngle) {
    return universal_sdk::PlatformRuntimeInterface::convertPoint(point, surfaceSize, cameraFrameSize,
                                                                 cameraToSurfaceAngle, true);
}

}  // namespace ovrix::sdk
