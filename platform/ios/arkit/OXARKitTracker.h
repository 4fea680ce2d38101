#pragma once

// The one AR session of the ARKit plug-in, with the tracker as its delegate: it runs, pauses and
// resets the session with one world-tracking configuration (no light estimation, horizontal
// planes, gravity alignment), hands out the current frame, adds anchors, tells the plug-in of
// failures and passes tracking changes, interruptions and the session's end to its observers.
//
// A failure the session cannot get over (an unsupported configuration, a missing sensor, camera
// access refused) ends every observer's session; any other failure runs the session again.
//
// Threads: the session's messages arrive on the main thread. Observers may be added and removed
// from any thread; the list is under a lock that is not held while an observer runs, so an
// observer may add or remove observers from its callback.

#include "common/core/CallStatus.h"
#include "common/core/Error.h"
#include "platform/compat/arkit/ARSessionDelegate.h"
#include "platform/compat/coregraphics/CGGeometry.h"
#include "platform/compat/simd/simd.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class ARAnchor;
class ARFrame;
class ARSession;
class ARWorldTrackingConfiguration;

namespace ovrix::ios {
class OXARKitTrackerObserver;
}

class OXARKitTracker : public ARSessionDelegate, public std::enable_shared_from_this<OXARKitTracker> {
public:
    static constexpr const char* kErrorDomain = "com.ovrix.arkit";
    // The session's run options on a reset: reset tracking, remove existing anchors, stop tracked
    // raycasts, reset scene reconstruction.
    static constexpr unsigned long kResetRunOptions = 15;

    static std::shared_ptr<OXARKitTracker> init();

    const std::shared_ptr<ARSession>& arSession() const { return _arSession; }
    const std::shared_ptr<ARWorldTrackingConfiguration>& arConfig() const { return _arConfig; }

    void start();
    void stop();
    void resetSession();
    // The session's current frame; nil before the first.
    std::shared_ptr<ARFrame> prepareUpdate();

    // The same observer may be added more than once; it is then told as often.
    void addObserver(ovrix::ios::OXARKitTrackerObserver* observer);
    // Tells the observer its session has ended (also when it was never added), then drops every
    // occurrence of it.
    void removeObserver(ovrix::ios::OXARKitTrackerObserver* observer);
    // The session exists from init on; a nil anchor fails with 1002.
    ovrix::sdk::CallStatus addTrackingAnchor(std::shared_ptr<ARAnchor> anchor);
    void setOnCameraErrorCallback(std::function<void(const ovrix::sdk::Error&)> callback);

    // ARSessionDelegate
    void session(ARSession* session, const std::shared_ptr<ARCamera>& camera) override;
    void session(ARSession* session, const NSError& error) override;
    void sessionWasInterrupted(ARSession* session) override;
    void sessionInterruptionEnded(ARSession* session) override;
    bool sessionShouldAttemptRelocalization(ARSession* session) override;

    // The 16 floats of `matrix`, column by column; false (and nothing copied) for a null pointer.
    static bool matrix_float4x4(const ::matrix_float4x4* matrix, float* floats);
    // A point in fractions of the screen as a point in fractions of the camera image, for the
    // camera-to-surface angle in degrees (taken modulo 360); at an angle other than a multiple of
    // 90 the point stays as it is.
    static CGPoint adjustScreenCoordinate(CGPoint point, float cameraToSurfaceAngle);

private:
    OXARKitTracker();

    // Calls `notify` for each observer in list order, reading the list again after each call.
    void forEachObserver(const std::function<void(ovrix::ios::OXARKitTrackerObserver&)>& notify);

    const std::shared_ptr<ARSession> _arSession;
    const std::shared_ptr<ARWorldTrackingConfiguration> _arConfig;

    mutable std::mutex _mutex;
    std::vector<ovrix::ios::OXARKitTrackerObserver*> _observers;
    std::function<void(const ovrix::sdk::Error&)> _onCameraErrorCallback;
};
