#pragma once

#include "common/core/Point.h"
#include "common/core/Size.h"
#include "sdk/runtime/parameters/TrackingParameters.h"
#include "sdk/runtime/platform/PlatformModule.h"
#include "sdk/runtime/platform/TesselAvailability.h"

#include <atomic>
#include <functional>
#include <memory>

namespace ovrix::universal_sdk {
class PlatformTrackingInterface;
}

namespace ovrix::sdk {

class Plugin;

// Platform-assisted tracking and the tracking values. Connecting it installs nothing. The
// base offers no platform-assisted tracking.
class PlatformTrackingModule : public PlatformModule {
public:
    PlatformTrackingModule() = default;

    // Called by the SDK object before connecting; a derived module calls this base's body,
    // which stores the bridge.
    virtual void setTrackingInterface(universal_sdk::PlatformTrackingInterface* trackingInterface) = 0;
    // Answers through `handler`, when and on which thread the module decides; the base at once,
    // on the calling thread, with NotSupported.
    virtual void isPlatformAssistedTrackingAvailable(std::function<void(TesselAvailability)> handler) const;
    virtual TesselAvailability getCurrentPlatformAssistedTrackingAvailableStatus() const;
    // A new plug-in for platform-assisted instant tracking (`forInstantTracking`) or an AR
    // bridge; the base has none.
    virtual std::shared_ptr<Plugin> createPlatformAssistedTrackingPlugin(bool forInstantTracking);

    // The tracking values; the SDK object links them to the tracking bridge's.
    TrackingParameters& getTrackingParameters() { return _trackingParameters; }

    // The screen pixel that shows a camera-frame pixel, and the camera-frame pixel seen at a
    // screen pixel, for the camera image drawn on the surface turned by the angle (degrees).
    static Point<int> convertCameraFrameCoordinateToScreenCoordinate(Point<int> point, Size<int> cameraFrameSize,
                                                                     Size<int> surfaceSize, float cameraToSurfaceAngle);
    static Point<int> convertScreenCoordinateToCameraFrameCoordinate(Point<int> point, Size<int> surfaceSize,
                                                                     Size<int> cameraFrameSize,
                                                                     float cameraToSurfaceAngle);

protected:
    universal_sdk::PlatformTrackingInterface* getTrackingInterface() const { return _trackingInterface.load(); }

private:
    std::atomic<universal_sdk::PlatformTrackingInterface*> _trackingInterface{nullptr};
    TrackingParameters _trackingParameters;
};

}  // namespace ovrix::sdk
