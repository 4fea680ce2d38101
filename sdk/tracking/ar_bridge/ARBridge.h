#pragma once

#include "common/core/CallValue.h"
#include "common/core/Error.h"
#include "common/core/Point.h"
#include "common/core/Point3D.h"
#include "common/math/Matrix4.h"

#include <cstdint>

namespace ovrix::sdk {

// The tracking state of the platform's own AR session, as its AR plug-in reports it.
enum class ARBridgeSessionState : int32_t {
    // The session has not reported a tracking state yet.
    NotInitialized = 0,
    // The device has no native AR.
    NotSupported = 1,
    // Limited tracking while the session initialises or relocalises.
    LimitedInitializing = 2,
    LimitedExcessiveMotion = 3,
    LimitedInsufficientFeatures = 4,
    // Full tracking.
    Normal = 5,
    Interrupted = 6,
    Ended = 7,
};

// The settings of an AR bridge, handed to the app's configuration callback when the bridge is
// made. It has none yet.
class ARBridgeConfiguration {
public:
    virtual ~ARBridgeConfiguration() = default;
};

// Implemented by the app: hears the session's state changes (on the thread the platform
// reports them on) and the bridge's failures (on the thread of the failed call).
class ARBridgeObserver {
public:
    virtual ~ARBridgeObserver() = default;

    virtual void changedSessionState(ARBridgeSessionState state) = 0;
    virtual void failedWithError(const Error& error) = 0;
};

// Direct access to the platform's AR session while the SDK runs it. Each operation reads the
// session's state afresh; in a state where it cannot be carried out it reports an error of
// the domain "com.ovrix.arbridge" to the observer and, for the pose and the raycast, in the
// returned value as well. Operations run on the calling thread; the bridge takes no lock.
class ARBridge {
public:
    virtual ~ARBridge() = default;

    virtual ARBridgeSessionState getSessionState() const = 0;
    // Restarts the session's tracking; fails (observer only) without native AR.
    virtual void resetSession() const = 0;
    // The session's camera pose; the identity on failure.
    virtual CallValue<Matrix4> getTrackedCameraPose() const = 0;
    // The scene point under a screen point, in full tracking only; the origin on failure.
    virtual CallValue<Point3D<float>> performRaycast(Point<float> point) const = 0;
};

}  // namespace ovrix::sdk
