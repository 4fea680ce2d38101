#pragma once

// What the device's sensors measure, scripted by a host or test: which sensors the device has
// (all of them after reset()), and the motion samples, motion errors, accelerometer samples and
// headings they report. A motion delivery goes to every manager whose updates of that kind are
// on, in the order they were started, as an operation on the queue given at start; a heading
// goes to the delegate of every location manager updating its heading, on the main queue. A test
// that scripts the rig calls reset() when it ends.
//
// The rig also holds the location and photo-library authorization statuses (not determined after
// reset()) and the requests made while they were not determined, which a test answers.

#include "platform/compat/corelocation/CLHeading.h"
#include "platform/compat/corelocation/CLLocationManager.h"
#include "platform/compat/coremotion/CMAttitude.h"
#include "platform/compat/coremotion/CMDeviceMotion.h"
#include "platform/compat/coremotion/CMMotionManager.h"
#include "platform/compat/dispatch/queue.h"
#include "platform/compat/foundation/NSError.h"
#include "platform/compat/photos/PHPhotoLibrary.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class CLLocationManager;
class NSOperationQueue;

namespace ovrix::compat {

class SensorRig {
public:
    static SensorRig& shared();

    // Every sensor and reference frame available, no heading-calibration dismissals. Managers
    // that are running stay subscribed.
    void reset();

    void setGyroAvailable(bool available) { _gyro.store(available); }
    bool gyroAvailable() const { return _gyro.load(); }
    void setAccelerometerAvailable(bool available) { _accelerometer.store(available); }
    bool accelerometerAvailable() const { return _accelerometer.load(); }
    void setDeviceMotionAvailable(bool available) { _deviceMotion.store(available); }
    bool deviceMotionAvailable() const { return _deviceMotion.load(); }
    void setAvailableAttitudeReferenceFrames(CMAttitudeReferenceFrame frames) { _frames.store(frames); }
    CMAttitudeReferenceFrame availableAttitudeReferenceFrames() const { return _frames.load(); }

    // Each returns how many managers (or delegates) it was posted to.
    std::size_t deliverDeviceMotion(std::shared_ptr<CMDeviceMotion> sample);
    std::size_t deliverDeviceMotionError(const NSError& error);
    std::size_t deliverAccelerometerData(std::shared_ptr<CMAccelerometerData> sample);
    std::size_t deliverAccelerometerError(const NSError& error);
    std::size_t deliverHeading(std::shared_ptr<CLHeading> heading);
    // The system wants the compass calibrated: every heading-updating manager's delegate is
    // asked whether to show the calibration screen.
    std::size_t requestHeadingCalibration();
    // How often a location manager dismissed the calibration screen since reset().
    std::size_t headingCalibrationDismissals() const { return _dismissals.load(); }

    CLAuthorizationStatus locationAuthorizationStatus() const { return _locationStatus.load(); }
    void setLocationAuthorizationStatus(CLAuthorizationStatus status) { _locationStatus.store(status); }
    PHAuthorizationStatus photoAuthorizationStatus() const { return _photoStatus.load(); }
    void setPhotoAuthorizationStatus(PHAuthorizationStatus status) { _photoStatus.store(status); }
    // Requests waiting for an answer.
    std::size_t pendingLocationRequests() const;
    std::size_t pendingPhotoRequests() const;
    // Sets the status and answers every waiting request with it on `queue`; returns how many.
    std::size_t answerLocationRequests(CLAuthorizationStatus status, const dispatch_queue_t& queue);
    std::size_t answerPhotoRequests(PHAuthorizationStatus status, const dispatch_queue_t& queue);

    // For the stand-ins: subscriptions, keyed by their owner.
    void subscribeDeviceMotion(const void* owner, std::weak_ptr<NSOperationQueue> queue, CMDeviceMotionHandler handler);
    void subscribeAccelerometer(const void* owner, std::weak_ptr<NSOperationQueue> queue,
                                CMAccelerometerHandler handler);
    void subscribeHeading(const void* owner, std::function<void(std::shared_ptr<CLHeading>)> heading,
                          std::function<void()> calibration);
    void unsubscribe(const void* owner);
    void unsubscribeDeviceMotion(const void* owner);
    void unsubscribeAccelerometer(const void* owner);
    void unsubscribeHeading(const void* owner);
    void noteHeadingCalibrationDismissed() { ++_dismissals; }
    void addLocationRequest(const void* owner, std::function<void(CLAuthorizationStatus)> answer);
    void addPhotoRequest(std::function<void(PHAuthorizationStatus)> answer);

private:
    template <typename Handler>
    struct Subscription {
        const void* owner;
        std::weak_ptr<NSOperationQueue> queue;
        Handler handler;
    };
    struct HeadingSubscription {
        const void* owner;
        std::function<void(std::shared_ptr<CLHeading>)> heading;
        std::function<void()> calibration;
    };

    SensorRig() { reset(); }

    std::atomic<bool> _gyro{true};
    std::atomic<bool> _accelerometer{true};
    std::atomic<bool> _deviceMotion{true};
    std::atomic<CMAttitudeReferenceFrame> _frames{0};
    std::atomic<std::size_t> _dismissals{0};
    std::atomic<CLAuthorizationStatus> _locationStatus{kCLAuthorizationStatusNotDetermined};
    std::atomic<PHAuthorizationStatus> _photoStatus{PHAuthorizationStatusNotDetermined};

    mutable std::mutex _mutex;
    std::vector<Subscription<CMDeviceMotionHandler>> _deviceMotionSubscriptions;
    std::vector<Subscription<CMAccelerometerHandler>> _accelerometerSubscriptions;
    std::vector<HeadingSubscription> _heading;
    std::vector<std::pair<const void*, std::function<void(CLAuthorizationStatus)>>> _locationRequests;
    std::vector<std::function<void(PHAuthorizationStatus)>> _photoRequests;
};

}  // namespace ovrix::compat
