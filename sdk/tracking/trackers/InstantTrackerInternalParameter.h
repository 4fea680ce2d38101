#pragma once

#include "sdk/runtime/support/ObservableParameter.h"
#include "sdk/tracking/PlaneFilter.h"

#include <atomic>
#include <functional>
#include <mutex>

namespace ovrix::universal_sdk {

// An instant tracker's settings as its tracking module follows them: the device's height above
// the ground (metres) and the tracking plane's orientation (degrees), each with change handlers
// that the module registers under an id of its choice, and the plane detection settings the
// tracker was configured with.
//
// Any thread. One lock guards both values and their handlers; the handlers run under it, on
// the setting thread, and must not call back into the same parameter object. The plane
// detection settings are atomic.
class InstantTrackerInternalParameter {
public:
    using ChangedHandler = std::function<void(float)>;

    InstantTrackerInternalParameter() = default;
    InstantTrackerInternalParameter(const InstantTrackerInternalParameter&) = delete;
    InstantTrackerInternalParameter& operator=(const InstantTrackerInternalParameter&) = delete;

    // Stores the value, marks it set and calls every handler of it with it.
    void setDeviceHeightAboveGround(float height);
    float getDeviceHeightAboveGround() const;
    // Replaces the handler under `id` (an empty one removes it) and calls it at once when the
    // value is set.
    void addDeviceHeightAboveGroundHandler(unsigned long id, ChangedHandler handler);
    void removeDeviceHeightAboveGroundHandler(unsigned long id);

    void setInstantTrackingPlaneOrientation(float angle);
    float getInstantTrackingPlaneOrientation() const;
    void addInstantTrackingPlaneOrientationChangedHandler(unsigned long id, ChangedHandler handler);
    void removeInstantTrackingPlaneOrientationChangedHandler(unsigned long id);

    // There is no way back from either.
    void enablePlaneDetection() { _planeDetectionEnabled.store(true); }
    bool isPlaneDetectionEnabled() const { return _planeDetectionEnabled.load(); }
    void enableConvexHull() { _convexHullEnabled.store(true); }
    bool isConvexHullEnabled() const { return _convexHullEnabled.load(); }
    void setPlaneFilter(ovrix::sdk::PlaneFilter filter) { _planeFilter.store(filter); }
    ovrix::sdk::PlaneFilter getPlaneFilter() const { return _planeFilter.load(); }

private:
    static void addHandler(common_code::ObservableParameter<float>& parameter, unsigned long id,
                           ChangedHandler handler);

    mutable std::mutex _mutex;
    // Guarded by _mutex.
    common_code::ObservableParameter<float> _deviceHeightAboveGround;
    common_code::ObservableParameter<float> _instantTrackingPlaneOrientation;
    std::atomic<bool> _planeDetectionEnabled{false};
    std::atomic<bool> _convexHullEnabled{false};
    std::atomic<ovrix::sdk::PlaneFilter> _planeFilter{ovrix::sdk::PlaneFilter::HorizontalUpward};
};

}  // namespace ovrix::universal_sdk
