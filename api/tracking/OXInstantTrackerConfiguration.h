#pragma once

// What the app sets on an instant tracker before it is made; the tracker manager hands a new one
// (with the defaults below) to the app's configuration block, and copies it into the SDK's
// configuration while it makes the tracker. A plain value object: one thread at a time.

#include "platform/compat/foundation/NSObjCRuntime.h"
#include "platform/compat/foundation/NSObject.h"

#include <functional>
#include <memory>

class OXPlaneDetectionConfiguration;

namespace ovrix::sdk {
class InstantTrackerConfiguration;
}

class OXInstantTrackerConfiguration : public virtual NSObject {
public:
    OXInstantTrackerConfiguration() = default;

    // Platform-assisted tracking where the device offers it: YES.
    bool TESSELEnabled() const { return _TESSELEnabled; }
    void setTESSELEnabled(bool enabled) { _TESSELEnabled = enabled; }
    // Metres: 1.4.
    float deviceHeightAboveGround() const { return _deviceHeightAboveGround; }
    void setDeviceHeightAboveGround(float height) { _deviceHeightAboveGround = height; }
    // Degrees: 0, a horizontal plane.
    float trackingPlaneOrientation() const { return _trackingPlaneOrientation; }
    void setTrackingPlaneOrientation(float degrees) { _trackingPlaneOrientation = degrees; }
    // 0 high accuracy, any other value energy saving: 0.
    NSUInteger trackerEfficiencyMode() const { return _trackerEfficiencyMode; }
    void setTrackerEfficiencyMode(NSUInteger mode) { _trackerEfficiencyMode = mode; }

    // Nil while plane detection is off (the default).
    const std::shared_ptr<OXPlaneDetectionConfiguration>& planeDetectionConfiguration() const {
        return _planeDetectionConfiguration;
    }
    // Turns plane detection on with a new configuration that `configure` sets up (a nil block
    // keeps its defaults); replaces an earlier one.
    void enablePlaneDetection(const std::function<void(OXPlaneDetectionConfiguration&)>& configure);

    // The SDK's side (category CPPConversion). Sets, in this order: platform assistance, the
    // device height, the plane orientation (as it is), the efficiency mode and, when on, plane
    // detection.
    void applyToUnderlyingInstantTrackerConfiguration(ovrix::sdk::InstantTrackerConfiguration& configuration) const;

private:
    bool _TESSELEnabled = true;
    float _deviceHeightAboveGround = 1.4f;
    float _trackingPlaneOrientation = 0.0f;
    NSUInteger _trackerEfficiencyMode = 0;
    std::shared_ptr<OXPlaneDetectionConfiguration> _planeDetectionConfiguration;
};
