#pragma once

// The AR-bridge module of the ARKit plug-in: an app that draws its own AR content reads the
// session's state, resets the session, reads the camera's pose and raycasts screen points through
// the core's AR bridge, which this module answers from the shared session wrapper.
//
// The session state follows ARKit's tracking state once a bridge is attached and is reported to
// the bridge's observer whenever it changes; detaching ends it with 7 (reported once). A bridge
// attached later starts again from 0 and hears the states that follow.
//
// Threads: the handlers run on the thread that uses the bridge; tracking changes, interruptions
// and the end arrive on the main thread. The state, the angle and the bridge are atomic; each
// raycast builds its own result, so raycasts may come from several threads at once.

#include "common/core/CallValue.h"
#include "common/core/Point.h"
#include "common/core/Point3D.h"
#include "common/math/Matrix4.h"
#include "platform/compat/arkit/ARCamera.h"
#include "platform/ios/arkit/OXARKitTrackerObserver.h"
#include "sdk/runtime/plugins/ARBridgePluginModule.h"
#include "sdk/tracking/ar_bridge/ARBridge.h"

#include <atomic>
#include <memory>
#include <string>

class OXARKitTracker;

namespace ovrix::ios {

class ARKitARBridgePluginModule : public ovrix::sdk::ARBridgePluginModule, public OXARKitTrackerObserver {
public:
    explicit ARKitARBridgePluginModule(std::shared_ptr<OXARKitTracker> tracker);
    ~ARKitARBridgePluginModule() override;

    std::string getIdentifier() const override;
    void addARBridge(ovrix::universal_sdk::ARBridgeInternal& bridge) override;
    void removeARBridge(ovrix::universal_sdk::ARBridgeInternal& bridge) override;

    ovrix::sdk::ARBridgeSessionState getSessionState() const;
    void resetSession();
    // The current camera-to-world transform; fails with 1001 before ARKit has a frame with a
    // camera.
    ovrix::sdk::CallValue<ovrix::sdk::Matrix4> getTrackedCameraPose() const;
    // The world point under a screen point in pixels, in the SDK's axes; fails with 1001 before
    // ARKit has a frame, 1003 (and the origin) when nothing is hit, 1004 without a main screen.
    ovrix::sdk::CallValue<ovrix::sdk::Point3D<float>> performRaycast(ovrix::sdk::Point<float> screenPoint) const;
    // Degrees; raycasts turn the screen point by it.
    void setCameraToSurfaceAngle(float angle);

    // ARKit's tracking state as a session state. A limited state without a reason and a tracking
    // state ARKit does not define answer 0.
    static ovrix::sdk::ARBridgeSessionState convertARKitTrackingState(ARTrackingState state,
                                                                      ARTrackingStateReason reason);

    // OXARKitTrackerObserver
    void sessionDidChangeTrackingState(ARTrackingState state, ARTrackingStateReason reason) override;
    void sessionWasInterrupted() override;
    void sessionDidEnd() override;

private:
    // Stores the state and tells the bridge's observer, unless the state is already `state` or
    // the session has ended.
    void report(ovrix::sdk::ARBridgeSessionState state);

    const std::shared_ptr<OXARKitTracker> _tracker;
    std::atomic<ovrix::universal_sdk::ARBridgeInternal*> _bridge{nullptr};
    std::atomic<ovrix::sdk::ARBridgeSessionState> _sessionState{ovrix::sdk::ARBridgeSessionState::NotInitialized};
    std::atomic<float> _cameraToSurfaceAngle{0.0f};
};

}  // namespace ovrix::ios
