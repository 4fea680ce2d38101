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
    // Metres: how high above the ground the device is held; it sets the map's scale. From 0.01
    // to 1000 (both taken); any other value (0, negative, not a number, infinite) is refused
    // with error 1011 through failedWithError and the height stays.
    virtual void setDeviceHeightAboveGround(float height) = 0;
    // Degrees: the tilt of the plane that tracking starts on, 0 a horizontal plane. An angle
    // that is not a finite number is refused with error 1012 through failedWithError, and the
    // angle stays. Meant for Initializing: while Tracking the call is reported as an error
    // (1005), and the angle is kept all the same.
    virtual void setTrackingPlaneOrientation(float angle) = 0;
    // Whether the module could switch to Tracking on the current frame.
    virtual bool canStartTracking() const = 0;
    // Asks the module for `state`; changedState follows when it succeeded, failedStateChange
    // when it did not (also when the module lets go of the tracker before it answers), and the
    // state stays until then. A value outside InstantTrackingState is answered at once with
    // failedStateChange and error 1013; the module is not asked.
    virtual void setActiveInstantTrackingState(InstantTrackingState state) = 0;
    // Saves the tracked map to `path` (only while Tracking); one of the two callbacks answers.
    // A failure names the path and the system's reason where the file could not be written.
    virtual void saveCurrentInstantTarget(const std::string& path, std::function<void(const std::string&)> success,
                                          std::function<void(const Error&)> error) = 0;
    // Restores a saved map: `configure` sets up how (the map is not expanded unless it allows
    // it); once the module has loaded the map the tracker is Tracking and `success` hears the
    // file's path, otherwise `error` hears why. The restored map keeps the model space and the
    // scale it was saved with: content placed in it comes back where it was once the camera
    // sees the mapped surroundings again.
    virtual void loadExistingInstantTarget(std::shared_ptr<TargetCollectionResource> resource,
                                           std::function<void(InstantTargetRestorationConfiguration&)> configure,
                                           std::function<void(const std::string&)> success,
                                           std::function<void(const Error&)> error) = 0;
    // The 3-D point of the map under a screen point (only while Tracking); the bool tells
    // whether there is one (never for a point that is not finite or lies beyond the range of
    // int). `point` is in pixels of the rendering surface when the platform reports one, else in
    // camera-frame pixels (x right, y down from the frame's top left corner, the centre of pixel
    // (i, j) at (i, j)); it is truncated to whole camera-frame pixels. The answer is in the
    // instant target's model space (metres): a detected plane under the point within its
    // extent, unless map points stand in front of it there (their point, or no answer where they
    // are near but none under the touch); without a plane, the map point seen nearest to the
    // point. Once asked of the module, `callback` is called exactly once: without a point when
    // the module lets go of the tracker (or the tracker goes) before it answers.
    virtual void convertScreenCoordinate(Point<float> point, std::function<void(bool, Point3D<float>)> callback) = 0;
    // The map's points (only while Tracking).
    virtual void requestCurrentPointCloud(std::function<void(const std::vector<Point3D<float>>&)> callback) = 0;
};

}  // namespace ovrix::sdk
