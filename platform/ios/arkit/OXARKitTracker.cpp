/*
 * Owns the AR session and its world-tracking configuration, and acts as the session's delegate.
 * start, stop and resetSession run or pause the session with that one configuration. prepareUpdate
 * reads the session's current frame. Session messages reach the observer list through
 * forEachObserver. A failure goes to the camera-error callback first, then either ends every
 * observer's session or runs the session again.
 */
#include "platform/ios/arkit/OXARKitTracker.h"

#include "platform/compat/arkit/ARAnchor.h"
#include "platform/compat/arkit/ARConfiguration.h"
#include "platform/compat/arkit/ARError.h"
#include "platform/compat/arkit/ARFrame.h"
#include "platform/compat/arkit/ARSession.h"
#include "platform/compat/foundation/NSLog.h"
#include "platform/ios/arkit/OXARKitTrackerObserver.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Failures a new run cannot mend: the session ends for the observers instead.
bool endsSession(NSInteger code) {
    return code == ARErrorCodeUnsupportedConfiguration || code == ARErrorCodeSensorUnavailable ||
           code == ARErrorCodeCameraUnauthorized;
}

}  // namespace

std::shared_ptr<OXARKitTracker> OXARKitTracker::init() {
    // The delegate needs a shared pointer to the tracker, which only exists once construction has
    // finished, so the constructor cannot install itself.
    std::shared_ptr<OXARKitTracker> tracker(new OXARKitTracker());
    tracker->_arSession->setDelegate(std::static_pointer_cast<ARSessionDelegate>(tracker));
    return tracker;
}

OXARKitTracker::OXARKitTracker()
    : _arSession(std::make_shared<ARSession>()), _arConfig(std::make_shared<ARWorldTrackingConfiguration>()) {
    _arConfig->setLightEstimationEnabled(false);
    _arConfig->setPlaneDetection(ARPlaneDetectionHorizontal);
    _arConfig->setWorldAlignment(ARWorldAlignmentGravity);
    // One selector string for each of the five delegate overrides below.
    addSelector("session:cameraDidChangeTrackingState:");
    addSelector("session:didFailWithError:");
    addSelector("sessionWasInterrupted:");
    addSelector("sessionInterruptionEnded:");
    addSelector("sessionShouldAttemptRelocalization:");
}

void OXARKitTracker::start() {
    _arSession->run(_arConfig);
}

void OXARKitTracker::stop() {
    _arSession->pause();
}

void OXARKitTracker::resetSession() {
    _arSession->pause();
    _arSession->run(_arConfig, kResetRunOptions);
}

std::shared_ptr<ARFrame> OXARKitTracker::prepareUpdate() {
    return _arSession->currentFrame();
}

void OXARKitTracker::addObserver(ovrix::ios::OXARKitTrackerObserver* observer) {
    if (observer == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(_mutex);
    _observers.push_back(observer);
}

void OXARKitTracker::removeObserver(ovrix::ios::OXARKitTrackerObserver* observer) {
    if (observer == nullptr) {
        return;
    }
    // The observer hears of the end before it leaves the list, even when it was never in it; this
    // happens outside the lock, so the observer may call back into the tracker.
    observer->sessionDidEnd();
    std::lock_guard<std::mutex> lock(_mutex);
    // Erase-remove drops every occurrence, since addObserver accepts duplicates.
    _observers.erase(std::remove(_observers.begin(), _observers.end(), observer), _observers.end());
}

ovrix::sdk::CallStatus OXARKitTracker::addTrackingAnchor(std::shared_ptr<ARAnchor> anchor) {
    if (!anchor) {
        return ovrix::sdk::CallStatus::Failure(ovrix::sdk::Error(1002, kErrorDomain, "No anchor to add."));
    }
    _arSession->addAnchor(std::move(anchor));
    return ovrix::sdk::CallStatus::Success();
}

void OXARKitTracker::setOnCameraErrorCallback(std::function<void(const ovrix::sdk::Error&)> callback) {
    std::lock_guard<std::mutex> lock(_mutex);
    _onCameraErrorCallback = std::move(callback);
}

void OXARKitTracker::forEachObserver(const std::function<void(ovrix::ios::OXARKitTrackerObserver&)>& notify) {
    // The lock is held only for each read of the list and is released before notify. If an entry
    // before the current index is removed during a call, the rest shift down by one, and the
    // observer that moves into the current index is not called in this pass.
    for (std::size_t i = 0;; ++i) {
        ovrix::ios::OXARKitTrackerObserver* observer = nullptr;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            if (i >= _observers.size()) {
                return;
            }
            observer = _observers[i];
        }
        notify(*observer);
    }
}

void OXARKitTracker::session(ARSession* /*session*/, const std::shared_ptr<ARCamera>& camera) {
    // Without a camera there is no tracking state to report.
    if (!camera) {
        return;
    }
    forEachObserver([&camera](ovrix::ios::OXARKitTrackerObserver& observer) {
        observer.sessionDidChangeTrackingState(camera->trackingState(), camera->trackingStateReason());
    });
}

void OXARKitTracker::session(ARSession* session, const NSError& error) {
    const std::string description = error.localizedDescription();
    NSLog("ARSession %s failed with error %s .", session != nullptr ? session->description().c_str() : "(null)",
          error.description().c_str());
    // The callback is copied under the lock and called outside it, so it may itself call
    // setOnCameraErrorCallback.
    std::function<void(const ovrix::sdk::Error&)> callback;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        callback = _onCameraErrorCallback;
    }
    if (callback) {
        // Every failure reaches the callback, also one that then ends the session; it carries
        // ARKit's code with the tracker's own error domain.
        callback(ovrix::sdk::Error(static_cast<int>(error.code()), kErrorDomain, description));
    }
    if (endsSession(error.code())) {
        forEachObserver([](ovrix::ios::OXARKitTrackerObserver& observer) { observer.sessionDidEnd(); });
        return;
    }
    // Any other failure runs the session again with the same configuration and no reset options.
    _arSession->run(_arConfig);
}

void OXARKitTracker::sessionWasInterrupted(ARSession* session) {
    NSLog("ARSession %s was interrupted.", session != nullptr ? session->description().c_str() : "(null)");
    forEachObserver([](ovrix::ios::OXARKitTrackerObserver& observer) { observer.sessionWasInterrupted(); });
}

void OXARKitTracker::sessionInterruptionEnded(ARSession* session) {
    // Only logged: observers hear of an interruption but not of its end.
    NSLog("Interruption ended for ARSession %s.", session != nullptr ? session->description().c_str() : "(null)");
}

bool OXARKitTracker::sessionShouldAttemptRelocalization(ARSession* /*session*/) {
    // Always lets ARKit try to relocalize after an interruption.
    return true;
}

bool OXARKitTracker::matrix_float4x4(const ::matrix_float4x4* matrix, float* floats) {
    if (matrix == nullptr || floats == nullptr) {
        return false;
    }
    for (std::size_t c = 0; c < 4; ++c) {
        for (std::size_t r = 0; r < 4; ++r) {
            // Column-major order: float 4·c + r is row r of column c, so floats[12] to floats[14]
            // hold column 3, the translation of a transform.
            floats[4 * c + r] = matrix->columns[c][r];
        }
    }
    return true;
}

CGPoint OXARKitTracker::adjustScreenCoordinate(CGPoint point, float cameraToSurfaceAngle) {
    // fmod keeps the sign of its first operand, hence the correction: -90 gives -90 and then 270,
    // while 450 gives 90.
    float angle = std::fmod(cameraToSurfaceAngle, 360.0f);
    if (angle < 0.0f) {
        angle += 360.0f;
    }
    // The comparisons are exact, so 89.999 or 90.5 falls through and the point is returned
    // unchanged.
    if (angle == 90.0f) {
        // At 90 degrees, (0.2, 0.1) becomes (0.1, 0.8).
        return CGPoint{point.y, 1 - point.x};
    }
    if (angle == 180.0f) {
        return CGPoint{1 - point.x, 1 - point.y};
    }
    if (angle == 270.0f) {
        // At 270 degrees, the same point (0.2, 0.1) becomes (0.9, 0.2).
        return CGPoint{1 - point.y, point.x};
    }
    return point;
}
