/*
 * Implements the app's AR bridge on top of a plug-in's AR bridge module: the constructor registers
 * the bridge with the module and the destructor unregisters it. The session state, reset, camera
 * pose and raycast all come from the handler functions stored by setHandlers. Each operation reads
 * the state first and chooses a refusal or the handler from it. Every refusal goes through fail,
 * which reports the error to the observer and also returns it, so the pose and the raycast can
 * carry it in their CallValue.
 */
#include "sdk/tracking/ar_bridge/ARBridgeInternal.h"

#include "sdk/runtime/plugins/ARBridgePluginModule.h"
#include "sdk/runtime/plugins/Plugin.h"

#include <utility>

namespace ovrix::universal_sdk {

using ovrix::sdk::ARBridgeSessionState;
using ovrix::sdk::CallStatus;
using ovrix::sdk::CallValue;
using ovrix::sdk::Matrix4;
using ovrix::sdk::Point;
using ovrix::sdk::Point3D;

// The error's code is the enum's numeric value; ownership of underlyingError moves into the
// returned error.
ovrix::sdk::Error createARBridgeError(ARBridgeError code, const std::string& message,
                                      std::unique_ptr<ovrix::sdk::Error> underlyingError) {
    return ovrix::sdk::Error(static_cast<int>(code), "com.ovrix.arbridge", message, std::move(underlyingError));
}

ARBridgeInternal::ARBridgeInternal(std::shared_ptr<ovrix::sdk::Plugin> plugin,
                                   std::shared_ptr<ARBridgeConfigurationInternal> configuration,
                                   std::shared_ptr<ovrix::sdk::ARBridgeObserver> observer)
    : _plugin(std::move(plugin)), _configuration(std::move(configuration)), _observer(std::move(observer)) {
    // A null plugin, or one without an AR bridge module, leaves the bridge unregistered; the
    // destructor checks the same way, so removal is only asked of a module that can exist.
    if (_plugin) {
        if (ovrix::sdk::ARBridgePluginModule* module = _plugin->getARBridgePluginModule()) {
            module->addARBridge(*this);
        }
    }
}

ARBridgeInternal::~ARBridgeInternal() {
    // The module goes on reporting state changes until it is told, so it is told first.
    if (_plugin) {
        if (ovrix::sdk::ARBridgePluginModule* module = _plugin->getARBridgePluginModule()) {
            module->removeARBridge(*this);
        }
    }
}

// Replaces every handler at once; an empty member makes its operation take the fallback below:
// NotInitialized as the state, no reset, or a failure for the pose and the raycast.
void ARBridgeInternal::setHandlers(ARBridgeInternalHandlers handlers) {
    _handlers = std::move(handlers);
}

ARBridgeSessionState ARBridgeInternal::getSessionState() const {
    // With no state handler the session counts as NotInitialized, so the pose and the raycast fail
    // with SessionNotInitialized.
    return _handlers.sessionState ? _handlers.sessionState() : ARBridgeSessionState::NotInitialized;
}

void ARBridgeInternal::resetSession() const {
    // Only NotSupported is refused; in any other state, NotInitialized or Ended included, the
    // reset handler runs if set, and without one the call does nothing and reports nothing.
    if (getSessionState() == ARBridgeSessionState::NotSupported) {
        fail(ARBridgeError::NativeARNotSupported,
             "Could not reset the AR session because native AR functionalities are not supported in the first "
             "place.");
        return;
    }
    if (_handlers.resetSession) {
        _handlers.resetSession();
    }
}

CallValue<Matrix4> ARBridgeInternal::getTrackedCameraPose() const {
    // The state is read once, so both checks below judge the same answer.
    const ARBridgeSessionState state = getSessionState();
    if (state == ARBridgeSessionState::NotSupported) {
        return {Matrix4(), CallStatus::Failure(fail(ARBridgeError::NativeARNotSupported,
                                                    "Could not retrieve tracked camera pose because native AR "
                                                    "functionalities are not supported in the first place."))};
    }
    // A missing pose handler is reported like an unstarted session: for example, state Normal
    // without a trackedCameraPose handler still gives the identity with SessionNotInitialized.
    if (state == ARBridgeSessionState::NotInitialized || !_handlers.trackedCameraPose) {
        return {Matrix4(), CallStatus::Failure(fail(ARBridgeError::SessionNotInitialized,
                                                    "Could not retrieve tracked camera pose because the AR session "
                                                    "hasn't been initialized yet."))};
    }
    // The handler's CallValue is returned unchanged; a failure inside it is not passed to the
    // observer here.
    return _handlers.trackedCameraPose();
}

CallValue<Point3D<float>> ARBridgeInternal::performRaycast(Point<float> point) const {
    const Point3D<float> origin{0.0f, 0.0f, 0.0f};
    // Only Normal with a raycast handler reaches the session; NotInitialized and
    // LimitedInitializing give SessionNotInitialized, NotSupported gives NativeARNotSupported, and
    // every other state gives NotInFullTracking.
    switch (getSessionState()) {
        case ARBridgeSessionState::Normal:
            if (_handlers.raycast) {
                return _handlers.raycast(point);
            }
            // Normal without a raycast handler ends in the SessionNotInitialized failure below.
            [[fallthrough]];
        case ARBridgeSessionState::NotInitialized:
        case ARBridgeSessionState::LimitedInitializing:
            return {origin, CallStatus::Failure(fail(ARBridgeError::SessionNotInitialized,
                                                     "Could not perform raycast because the AR session hasn't been "
                                                     "initialized yet."))};
        case ARBridgeSessionState::NotSupported:
            return {origin, CallStatus::Failure(fail(ARBridgeError::NativeARNotSupported,
                                                     "Could not perform raycast because native AR functionalities "
                                                     "are not supported in the first place."))};
        default:
            // Limited tracking, an interrupted or ended session, and a state this bridge does
            // not know.
            return {origin, CallStatus::Failure(fail(ARBridgeError::NotInFullTracking,
                                                     "Could not perform raycast because the AR session isn't "
                                                     "tracking yet or only tracking in a limited capacity. The "
                                                     "raycast shall only be performed in a full tracking state."))};
    }
}

// The observer hears the error on the calling thread before the caller receives it; without an
// observer it is only returned.
ovrix::sdk::Error ARBridgeInternal::fail(ARBridgeError code, const std::string& message) const {
    ovrix::sdk::Error error = createARBridgeError(code, message, nullptr);
    if (_observer) {
        _observer->failedWithError(error);
    }
    return error;
}

}  // namespace ovrix::universal_sdk
