#pragma once

#include "sdk/tracking/InstantTargetRestorationConfiguration.h"
#include "sdk/tracking/PlaneDetectionConfiguration.h"
#include "sdk/tracking/TrackerEfficiencyMode.h"

#include <functional>
#include <memory>

namespace ovrix::sdk {

class TargetCollectionResource;

// What the app sets on an instant tracker before it is created: the tracker manager hands it to
// the app's configuration callback once, and the tracker copies the values when it is made.
class InstantTrackerConfiguration {
public:
    virtual ~InstantTrackerConfiguration() = default;

    virtual void setTESSELEnabled(bool enabled) = 0;
    // Metres (1.0 unless set), from 0.01 to 1000; a value outside, or an angle below that is not
    // a finite number, makes the tracker manager refuse the tracker with the error the tracker
    // would give (1011, 1012 of "com.ovrix.instant_tracker").
    virtual void setDeviceHeightAboveGround(float height) = 0;
    // Degrees (0.0, a horizontal plane, unless set).
    virtual void setTrackingPlaneOrientation(float angle) = 0;
    virtual void setTrackerEfficiencyMode(TrackerEfficiencyMode mode) = 0;
    // Turns plane detection on; `configure`, when given, chooses the kinds of plane and hulls.
    virtual void enablePlaneDetection(std::function<void(PlaneDetectionConfiguration&)> configure) = 0;
    // A saved map to restore as soon as the tracker is taken by its module. The tracker
    // restores it without expanding it: the choices made in `configure` are not kept.
    virtual void preloadExistingInstantTarget(std::shared_ptr<TargetCollectionResource> resource,
                                              std::function<void(InstantTargetRestorationConfiguration&)> configure) = 0;
};

}  // namespace ovrix::sdk
