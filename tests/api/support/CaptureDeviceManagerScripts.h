/*
 * Shared helpers for the capture device manager's tests. A recording delegate keeps each
 * position-switch message with the label of the queue it arrived on, and each failure with the id
 * of the thread it arrived on. One mutex guards both lists, so a test can read copies while
 * messages may still arrive from elsewhere. ControlAnswers holds what the getters returned. Each
 * field starts at a value that expectUnavailable rejects, so a getter that never ran fails the
 * check. controlOperations pairs each text with a call on a manager, and every read entry writes
 * into the ControlAnswers it was given.
 */
#pragma once

// What the capture device manager's tests share: a delegate that records what it heard (and on
// which queue and thread), and every member that goes through the active camera's controls with
// its operation text, its getters' answers kept for the test to check.

#include "api/OXCaptureDeviceManager.h"
#include "api/OXCaptureDeviceManagerDelegate.h"
#include "platform/compat/dispatch/queue.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ovrix::api::test {

// It declares only the optional methods it is told to.
class RecordingCaptureDelegate : public OXCaptureDeviceManagerDelegate {
public:
    // One position-switch message, with the label of the dispatch queue that was current when it
    // arrived.
    struct Notice {
        AVCaptureDevicePosition position;
        std::string queue;
    };
    // One failure message, with the thread it ran on, so a test can compare it against its own
    // thread.
    struct Failure {
        NSError error;
        std::thread::id thread;
    };

    // Passing false leaves that optional selector unregistered, which gives a delegate that lacks
    // the method.
    explicit RecordingCaptureDelegate(bool positions = true, bool failures = true) {
        if (positions) {
            addSelector("captureDeviceManager:didSwitchToActiveCaptureDevicePosition:");
        }
        if (failures) {
            addSelector("captureDeviceManager:didFailToPerformOperationWithError:");
        }
    }

    // DISPATCH_CURRENT_QUEUE_LABEL asks for the label of whatever queue is running this call, not
    // of a named queue.
    void captureDeviceManager(OXCaptureDeviceManager* /*manager*/, AVCaptureDevicePosition position) override {
        // The lock lets a message append while the test thread is reading through notices() or
        // failures().
        const std::lock_guard<std::mutex> lock(_mutex);
        _notices.push_back({position, dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL)});
    }
    void captureDeviceManager(OXCaptureDeviceManager* /*manager*/, const NSError& error) override {
        const std::lock_guard<std::mutex> lock(_mutex);
        _failures.push_back({error, std::this_thread::get_id()});
    }

    // Returns a copy made under the lock, so the caller can iterate over it while later messages
    // keep arriving.
    std::vector<Notice> notices() const {
        const std::lock_guard<std::mutex> lock(_mutex);
        return _notices;
    }
    std::vector<Failure> failures() const {
        const std::lock_guard<std::mutex> lock(_mutex);
        return _failures;
    }
    // Empties both lists, so a test can check only what happens after this point.
    void clear() {
        const std::lock_guard<std::mutex> lock(_mutex);
        _notices.clear();
        _failures.clear();
    }

private:
    // It is mutable so that the const getters can still take the lock.
    mutable std::mutex _mutex;
    std::vector<Notice> _notices;
    std::vector<Failure> _failures;
};

// Reaches the cause an error carries under NSUnderlyingErrorKey in its userInfo.
inline const NSError* underlying(const NSError& error) {
    return error.userInfo().objectOfTypeForKey<NSError>(NSUnderlyingErrorKey);
}

// What the getters answered; each starts away from its unavailable answer.
struct ControlAnswers {
    AVCaptureFocusMode focusMode = AVCaptureFocusModeLocked;
    float focusDistance = 0;
    AVCaptureAutoFocusRangeRestriction restriction = AVCaptureAutoFocusRangeRestrictionFar;
    double zoom = 1;
    double maxZoom = 1;
    bool torch = true;
    AVCaptureTorchMode torchMode = AVCaptureTorchModeOn;

    // A getter that never ran keeps its starting value, so it fails here along with any getter
    // that answered wrongly.
    void expectUnavailable() const {
        EXPECT_EQ(focusMode, AVCaptureFocusModeContinuousAutoFocus);
        // An unavailable focus distance is -1, not 0, so 0 is a valid starting value to move away
        // from.
        EXPECT_EQ(focusDistance, -1.0f);
        EXPECT_EQ(restriction, AVCaptureAutoFocusRangeRestrictionNone);
        EXPECT_EQ(zoom, 0);
        EXPECT_EQ(maxZoom, 0);
        EXPECT_FALSE(torch);
        EXPECT_EQ(torchMode, AVCaptureTorchModeOff);
    }
};

// operation is the text that names the call; call runs it against a given manager.
struct ControlOperation {
    const char* operation;
    std::function<void(OXCaptureDeviceManager&)> call;
};

// The seven read entries capture a by reference, one for each field of ControlAnswers, so a must
// outlive the returned vector. The seven change entries pass fixed values.
inline std::vector<ControlOperation> controlOperations(ControlAnswers& a) {
    using M = OXCaptureDeviceManager;
    return {
        {"change focus mode", [](M& m) { m.setFocusMode(AVCaptureFocusModeLocked); }},
        {"read focus mode", [&a](M& m) { a.focusMode = m.focusMode(); }},
        {"change focus distance", [](M& m) { m.setFocusDistance(0.5f); }},
        {"read focus distance", [&a](M& m) { a.focusDistance = m.focusDistance(); }},
        {"change auto focus range restriction",
         [](M& m) { m.setAutoFocusRangeRestriction(AVCaptureAutoFocusRangeRestrictionNear); }},
        {"read auto focus range restriction", [&a](M& m) { a.restriction = m.autoFocusRangeRestriction(); }},
        {"change zoom level", [](M& m) { m.setZoomLevel(2); }},
        {"read zoom level", [&a](M& m) { a.zoom = m.zoomLevel(); }},
        {"read max zoom level", [&a](M& m) { a.maxZoom = m.maxZoomLevel(); }},
        {"check torch availability", [&a](M& m) { a.torch = m.hasTorch(); }},
        {"change torch mode", [](M& m) { m.setTorchMode(AVCaptureTorchModeOn); }},
        {"read torch mode", [&a](M& m) { a.torchMode = m.torchMode(); }},
        {"change focus point of interest", [](M& m) { m.focusAtPointOfInterest(CGPointMake(10, 10)); }},
        {"change exposure point of interest", [](M& m) { m.exposeAtPointOfInterest(CGPointMake(10, 10)); }},
    };
}

}  // namespace ovrix::api::test
