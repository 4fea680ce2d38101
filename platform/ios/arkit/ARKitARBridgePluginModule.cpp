/*
 * Connects the core's AR bridge to the shared ARKit tracker. Attaching a bridge installs handlers
 * that answer state, reset, camera-pose and raycast requests from the tracker's latest frame, and
 * it registers this module as a tracker observer. Tracking changes, interruptions and the end
 * arrive as observer calls. They are mapped to session states and passed through report, which
 * stores the state atomically and tells the bridge's observer only when the state really changes.
 * Once Ended is stored, no further report gets through until the next addARBridge resets the state
 * to NotInitialized.
 */
#include "platform/ios/arkit/ARKitARBridgePluginModule.h"

#include "common/core/Error.h"
#include "platform/compat/arkit/ARFrame.h"
#include "platform/compat/arkit/ARHitTestResult.h"
#include "platform/compat/foundation/NSLog.h"
#include "platform/ios/arkit/ARKitScreenHitTest.h"
#include "platform/ios/arkit/OXARKitTracker.h"
#include "sdk/tracking/ar_bridge/ARBridgeInternal.h"

#include <optional>
#include <utility>

namespace ovrix::ios {

using ovrix::sdk::ARBridgeSessionState;
using ovrix::sdk::CallStatus;
using ovrix::sdk::CallValue;
using ovrix::sdk::Error;
using ovrix::sdk::Matrix4;
using ovrix::sdk::Point3D;

namespace {

// Codes in the tracker's error domain: 1001 for no frame yet, 1003 when nothing is hit, 1004 when
// the screen point cannot be normalised.
constexpr int kNotStartedCode = 1001;
constexpr int kNoHitCode = 1003;
constexpr int kNoScreenCode = 1004;

Error arkitError(int code, const char* message) {
    return Error(code, OXARKitTracker::kErrorDomain, message);
}

}  // namespace

ARKitARBridgePluginModule::ARKitARBridgePluginModule(std::shared_ptr<OXARKitTracker> tracker)
    : _tracker(std::move(tracker)) {}

ARKitARBridgePluginModule::~ARKitARBridgePluginModule() {
    // A bridge still attached would otherwise leave this module in the tracker's list; nobody is
    // told of the end, since the bridge goes with the module.
    if (_bridge.exchange(nullptr) != nullptr) {
        // Skipped when removeARBridge has already cleared the pointer, since that path removes the
        // observer itself.
        _tracker->removeObserver(this);
    }
}

std::string ARKitARBridgePluginModule::getIdentifier() const {
    return "com.ovrix.arbridge";
}

void ARKitARBridgePluginModule::addARBridge(ovrix::universal_sdk::ARBridgeInternal& bridge) {
    // A new bridge hears the states from here on, also after an earlier bridge ended them.
    _sessionState.store(ARBridgeSessionState::NotInitialized);
    // Stored before the observer is registered, so the first tracking callback already finds a
    // bridge to report to.
    _bridge.store(&bridge);
    // The handlers capture this as a raw pointer, so they hold only while this module lives.
    bridge.setHandlers(ovrix::universal_sdk::ARBridgeInternalHandlers(
        [this] { return getSessionState(); }, [this] { resetSession(); }, [this] { return getTrackedCameraPose(); },
        [this](ovrix::sdk::Point<float> point) { return performRaycast(point); }));
    _tracker->addObserver(this);
}

void ARKitARBridgePluginModule::removeARBridge(ovrix::universal_sdk::ARBridgeInternal& bridge) {
    // Tells this module the session has ended while the bridge is still attached.
    _tracker->removeObserver(this);
    ovrix::universal_sdk::ARBridgeInternal* expected = &bridge;
    // Clears the pointer only if it still names this bridge, so removing a bridge that was already
    // replaced leaves the newer one attached.
    _bridge.compare_exchange_strong(expected, nullptr);
}

ARBridgeSessionState ARKitARBridgePluginModule::getSessionState() const {
    return _sessionState.load();
}

void ARKitARBridgePluginModule::resetSession() {
    _tracker->resetSession();
}

CallValue<Matrix4> ARKitARBridgePluginModule::getTrackedCameraPose() const {
    // Without a frame from prepareUpdate, or without its camera, there is no pose to return.
    const std::shared_ptr<ARFrame> frame = _tracker->prepareUpdate();
    if (!frame || !frame->camera()) {
        return CallValue<Matrix4>::FailureCallValue(arkitError(kNotStartedCode, "ARKit did not start yet."));
    }
    const simd_float4x4 transform = frame->camera()->transform();
    Matrix4 pose;
    // Copies the simd camera-to-world matrix into the Matrix4's storage.
    OXARKitTracker::matrix_float4x4(&transform, pose.get());
    return CallValue<Matrix4>::SuccessCallValue(pose);
}

CallValue<Point3D<float>> ARKitARBridgePluginModule::performRaycast(ovrix::sdk::Point<float> screenPoint) const {
    const std::shared_ptr<ARFrame> frame = _tracker->prepareUpdate();
    if (!frame) {
        return CallValue<Point3D<float>>::FailureCallValue(arkitError(kNotStartedCode, "ARKit did not start yet."));
    }
    // The pixel point is turned by the stored angle and normalised to image coordinates; an empty
    // result is reported as 1004.
    const std::optional<CGPoint> imagePoint = normalizedImagePoint(screenPoint, _cameraToSurfaceAngle.load());
    if (!imagePoint) {
        return CallValue<Point3D<float>>::FailureCallValue(
            arkitError(kNoScreenCode, "The screen size is not known, so the screen point cannot be raycast."));
    }
    const std::shared_ptr<ARHitTestResult> hit = hitPlaneOrFeaturePoint(*frame, *imagePoint);
    if (!hit) {
        return CallValue<Point3D<float>>::FailureCallValue(
            arkitError(kNoHitCode, "Could not find a plane or feature point at the given screen point."));
    }
    // Column 3 of the hit's world transform holds its translation.
    const simd_float4 translation = hit->worldTransform().columns[3];
    // ARKit's x, y, z are the SDK's -z, y, x.
    return CallValue<Point3D<float>>::SuccessCallValue(Point3D<float>{translation.z, translation.y, -translation.x});
}

void ARKitARBridgePluginModule::setCameraToSurfaceAngle(float angle) {
    _cameraToSurfaceAngle.store(angle);
}

ARBridgeSessionState ARKitARBridgePluginModule::convertARKitTrackingState(ARTrackingState state,
                                                                          ARTrackingStateReason reason) {
    switch (state) {
        case ARTrackingStateNotAvailable:
            return ARBridgeSessionState::NotSupported;
        case ARTrackingStateNormal:
            return ARBridgeSessionState::Normal;
        case ARTrackingStateLimited:
            // Relocalizing is reported the same way as initialising; any other limited reason
            // falls through to NotInitialized.
            switch (reason) {
                case ARTrackingStateReasonInitializing:
                case ARTrackingStateReasonRelocalizing:
                    return ARBridgeSessionState::LimitedInitializing;
                case ARTrackingStateReasonExcessiveMotion:
                    return ARBridgeSessionState::LimitedExcessiveMotion;
                case ARTrackingStateReasonInsufficientFeatures:
                    return ARBridgeSessionState::LimitedInsufficientFeatures;
                default:
                    return ARBridgeSessionState::NotInitialized;
            }
    }
    // Reached only for a tracking state outside the three handled cases.
    return ARBridgeSessionState::NotInitialized;
}

void ARKitARBridgePluginModule::sessionDidChangeTrackingState(ARTrackingState state, ARTrackingStateReason reason) {
    // Nothing is reported after Ended or while no bridge is attached.
    if (_sessionState.load() == ARBridgeSessionState::Ended || _bridge.load() == nullptr) {
        return;
    }
    // States ARKit should never send keep the last reported one: the app learns of them from the
    // log rather than from a session that suddenly reads as not initialised.
    if (state == ARTrackingStateLimited && reason == ARTrackingStateReasonNone) {
        NSLog("Illegal limited tracking state reason.");
        return;
    }
    if (state != ARTrackingStateNotAvailable && state != ARTrackingStateLimited && state != ARTrackingStateNormal) {
        NSLog("Unexpected Session State.");
        return;
    }
    report(convertARKitTrackingState(state, reason));
}

void ARKitARBridgePluginModule::sessionWasInterrupted() {
    report(ARBridgeSessionState::Interrupted);
}

void ARKitARBridgePluginModule::sessionDidEnd() {
    report(ARBridgeSessionState::Ended);
}

void ARKitARBridgePluginModule::report(ARBridgeSessionState state) {
    ovrix::universal_sdk::ARBridgeInternal* bridge = _bridge.load();
    if (bridge == nullptr) {
        return;
    }
    const std::shared_ptr<ovrix::sdk::ARBridgeObserver> observer = bridge->getObserver();
    // Without an observer the state is not stored either, so getSessionState keeps the last
    // reported value.
    if (!observer) {
        return;
    }
    // The compare-exchange loop lets concurrent reports agree: on failure current is reloaded, so
    // a report that lost to Ended or to the same state gives up, and only the thread whose store
    // succeeds notifies. Example: with Normal stored, Interrupted is stored and reported once, and
    // a second Interrupted then returns early.
    ARBridgeSessionState current = _sessionState.load();
    do {
        if (current == state || current == ARBridgeSessionState::Ended) {
            return;
        }
    } while (!_sessionState.compare_exchange_weak(current, state));
    observer->changedSessionState(state);
}

}  // namespace ovrix::ios
