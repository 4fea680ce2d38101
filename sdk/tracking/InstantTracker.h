#pragma once

#include "common/core/Error.h"
#include "common/core/Point.h"
#include "common/core/Point3D.h"
#include "sdk/tracking/InstantTargetRestorationConfiguration.h"
#include "sdk/tracking/InstantTrackingState.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ovrix::sdk {

class TargetCollectionResource;

// An instant tracker as the app holds it: starts markerless tracking from a single camera
// frame. While Initializing it reports, every frame, the pose at which tracking would start;
// once the app switches it to Tracking it reports the instant target (the tracked map) and,
// with plane detection on, the planes found in the map. Reports reach its
// InstantTrackerObserver; so do refused operations (failedWithError) and the outcome of a
// state change (changedState, failedStateChange), which the tracking module decides.
//
// An operation that needs the tracking module while no module serves the tracker fails with
// error 1001 of "com.ovrix.instant_tracker".
class InstantTracker {
public:
    virtual ~InstantTracker() = default;

    // A disabled tracker reports its instant target stopped and its planes lost, and returns
    // to Initializing.
    virtual void setEnabled(bool enabled) = 0;
    // Metres: how high above the ground the device is held; the tracking module uses it.
    virtual void setDeviceHeightAboveGround(float height) = 0;
    // Degrees: the tilt of the plane that tracking starts on. Meant for Initializing: while
    // Tracking the call is reported as an error, and the angle is kept all the same.
    virtual void setTrackingPlaneOrientation(float angle) = 0;
    // Whether the module could switch to Tracking on the current frame.
    virtual bool canStartTracking() const = 0;
    // Asks the module for `state`; changedState follows when it succeeded, failedStateChange
    // when it did not, and the state stays until then.
    virtual void setActiveInstantTrackingState(InstantTrackingState state) = 0;
    // Saves the tracked map to `path` (only while Tracking); one of the two callbacks answers.
    virtual void saveCurrentInstantTarget(const std::string& path, std::function<void(const std::string&)> success,
                                          std::function<void(const Error&)> error) = 0;
    // Restores a saved map: `configure` sets up how (the map is not expanded unless it allows
    // it); once the module has loaded the map the tracker is Tracking and `success` hears the
    // file's path, otherwise `error` hears why.
    virtual void loadExistingInstantTarget(std::shared_ptr<TargetCollectionResource> resource,
                                           std::function<void(InstantTargetRestorationConfiguration&)> configure,
                                           std::function<void(const std::string&)> success,
                                           std::function<void(const Error&)> error) = 0;
    // The 3-D point of the map under a screen point (only while Tracking); the bool tells
    // whether there is one (never for a point that is not finite or lies beyond the range of int).
    virtual void convertScreenCoordinate(Point<float> point, std::function<void(bool, Point3D<float>)> callback) = 0;
    // The map's points (only while Tracking).
    virtual void requestCurrentPointCloud(std::function<void(const std::vector<Point3D<float>>&)> callback) = 0;
};

}  // namespace ovrix::sdk
