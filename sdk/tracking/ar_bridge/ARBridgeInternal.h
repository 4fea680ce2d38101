#pragma once

#include "common/core/CallValue.h"
#include "common/core/Error.h"
#include "common/core/Point.h"
#include "common/core/Point3D.h"
#include "common/math/Matrix4.h"
#include "sdk/tracking/ar_bridge/ARBridge.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace ovrix::sdk {
class Plugin;
}

namespace ovrix::universal_sdk {

// Error codes of the domain "com.ovrix.arbridge".
enum class ARBridgeError : int32_t {
    NotInFullTracking = 1001,
    NativeARNotSupported = 1002,
    SessionNotInitialized = 1003,
};

// An error of the bridge's domain; making it logs it.
ovrix::sdk::Error createARBridgeError(ARBridgeError code, const std::string& message,
                                      std::unique_ptr<ovrix::sdk::Error> underlyingError);

// What the AR-bridge module answers the bridge with, installed as a whole.
struct ARBridgeInternalHandlers {
    using SessionStateHandler = std::function<ovrix::sdk::ARBridgeSessionState()>;
    using ResetSessionHandler = std::function<void()>;
    using TrackedCameraPoseHandler = std::function<ovrix::sdk::CallValue<ovrix::sdk::Matrix4>()>;
    using RaycastHandler = std::function<ovrix::sdk::CallValue<ovrix::sdk::Point3D<float>>(ovrix::sdk::Point<float>)>;

    ARBridgeInternalHandlers() = default;
    ARBridgeInternalHandlers(SessionStateHandler sessionState, ResetSessionHandler resetSession,
                             TrackedCameraPoseHandler trackedCameraPose, RaycastHandler raycast)
        : sessionState(std::move(sessionState)),
          resetSession(std::move(resetSession)),
          trackedCameraPose(std::move(trackedCameraPose)),
          raycast(std::move(raycast)) {}

    SessionStateHandler sessionState;
    ResetSessionHandler resetSession;
    TrackedCameraPoseHandler trackedCameraPose;
    RaycastHandler raycast;
};

class ARBridgeConfigurationInternal : public ovrix::sdk::ARBridgeConfiguration {};

// The AR bridge over the AR-bridge module of a platform AR plug-in. The module installs its
// handlers when the bridge adds itself (construction) and is told first when the bridge goes.
// Until a module has installed them, or where one is missing, the session reads as not
// initialised: the pose and the raycast fail with 1003 and a reset does nothing.
//
// No lock: the module installs its handlers during addARBridge, before the bridge is shared,
// and changes them no more; the operations run on the app's calling thread.
class ARBridgeInternal : public ovrix::sdk::ARBridge {
public:
    // The observer may be empty: failures then reach the returned values only.
    ARBridgeInternal(std::shared_ptr<ovrix::sdk::Plugin> plugin,
                     std::shared_ptr<ARBridgeConfigurationInternal> configuration,
                     std::shared_ptr<ovrix::sdk::ARBridgeObserver> observer);
    ~ARBridgeInternal() override;
    ARBridgeInternal(const ARBridgeInternal&) = delete;
    ARBridgeInternal& operator=(const ARBridgeInternal&) = delete;

    ovrix::sdk::ARBridgeSessionState getSessionState() const override;
    void resetSession() const override;
    ovrix::sdk::CallValue<ovrix::sdk::Matrix4> getTrackedCameraPose() const override;
    ovrix::sdk::CallValue<ovrix::sdk::Point3D<float>> performRaycast(ovrix::sdk::Point<float> point) const override;

    // Called by the AR-bridge module from inside addARBridge.
    void setHandlers(ARBridgeInternalHandlers handlers);
    // For the module, to report the session's state changes.
    std::shared_ptr<ovrix::sdk::ARBridgeObserver> getObserver() const { return _observer; }

private:
    // Makes the error, reports it to the observer and returns it.
    ovrix::sdk::Error fail(ARBridgeError code, const std::string& message) const;

    std::shared_ptr<ovrix::sdk::Plugin> _plugin;
    std::shared_ptr<ARBridgeConfigurationInternal> _configuration;
    std::shared_ptr<ovrix::sdk::ARBridgeObserver> _observer;
    ARBridgeInternalHandlers _handlers;
};

}  // namespace ovrix::universal_sdk
