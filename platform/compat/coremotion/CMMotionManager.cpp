/*
 * Implements the manager as a thin front over the process-wide SensorRig. Availability is read
 * from the rig on every call, and starting or stopping updates subscribes or unsubscribes this
 * manager in the rig, keyed by its address. The manager's own mutex guards only its flags,
 * intervals, reference frame and display setting, and it is not held while the rig is called. The
 * intervals are stored and returned but never passed to the rig, so the pace of deliveries is
 * whatever the rig's scripter chooses.
 */
#include "platform/compat/coremotion/CMMotionManager.h"

#include "platform/compat/coremotion/SensorRig.h"
#include "platform/compat/foundation/NSOperationQueue.h"

#include <utility>

using ovrix::compat::SensorRig;

// Removes every entry keyed by this address (device motion, accelerometer, heading and waiting
// location requests), so deliveries that start later skip it; operations already queued still hold
// their handlers.
CMMotionManager::~CMMotionManager() {
    SensorRig::shared().unsubscribe(this);
}

// Static and reads no instance state, so it can be called before any manager exists.
CMAttitudeReferenceFrame CMMotionManager::availableAttitudeReferenceFrames() {
    return SensorRig::shared().availableAttitudeReferenceFrames();
}

bool CMMotionManager::isGyroAvailable() const {
    return SensorRig::shared().gyroAvailable();
}

bool CMMotionManager::isAccelerometerAvailable() const {
    return SensorRig::shared().accelerometerAvailable();
}

bool CMMotionManager::isDeviceMotionAvailable() const {
    return SensorRig::shared().deviceMotionAvailable();
}

bool CMMotionManager::isDeviceMotionActive() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _deviceMotionActive;
}

NSTimeInterval CMMotionManager::deviceMotionUpdateInterval() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _deviceMotionUpdateInterval;
}

void CMMotionManager::setDeviceMotionUpdateInterval(NSTimeInterval interval) {
    std::lock_guard<std::mutex> lock(_mutex);
    _deviceMotionUpdateInterval = interval;
}

void CMMotionManager::startDeviceMotionUpdatesUsingReferenceFrame(CMAttitudeReferenceFrame referenceFrame,
                                                                  std::shared_ptr<NSOperationQueue> queue,
                                                                  CMDeviceMotionHandler handler) {
    // An unavailable device, a null queue or an empty handler makes the call a no-op: the active
    // flag keeps its value and no subscription is made.
    if (!isDeviceMotionAvailable() || !queue || !handler) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _deviceMotionActive = true;
        // Only recorded for attitudeReferenceFrame(); the rig's samples are not transformed into
        // it.
        _referenceFrame = referenceFrame;
    }
    // Starting again replaces the earlier subscription, since the rig erases this owner's entry
    // before adding the new one.
    SensorRig::shared().subscribeDeviceMotion(this, queue, std::move(handler));
}

void CMMotionManager::stopDeviceMotionUpdates() {
    // Unsubscribing before clearing the flag means a delivery that starts after this point skips
    // the manager; stopping a manager that never started is harmless, as the erase finds nothing.
    SensorRig::shared().unsubscribeDeviceMotion(this);
    std::lock_guard<std::mutex> lock(_mutex);
    _deviceMotionActive = false;
}

CMAttitudeReferenceFrame CMMotionManager::attitudeReferenceFrame() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _referenceFrame;
}

bool CMMotionManager::isAccelerometerActive() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _accelerometerActive;
}

NSTimeInterval CMMotionManager::accelerometerUpdateInterval() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _accelerometerUpdateInterval;
}

void CMMotionManager::setAccelerometerUpdateInterval(NSTimeInterval interval) {
    std::lock_guard<std::mutex> lock(_mutex);
    _accelerometerUpdateInterval = interval;
}

void CMMotionManager::startAccelerometerUpdatesToQueue(std::shared_ptr<NSOperationQueue> queue,
                                                       CMAccelerometerHandler handler) {
    if (!isAccelerometerAvailable() || !queue || !handler) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _accelerometerActive = true;
    }
    // The rig keeps the queue only as a weak_ptr, so if every owner releases the queue, deliveries
    // silently stop while isAccelerometerActive() still returns true.
    SensorRig::shared().subscribeAccelerometer(this, queue, std::move(handler));
}

void CMMotionManager::stopAccelerometerUpdates() {
    SensorRig::shared().unsubscribeAccelerometer(this);
    std::lock_guard<std::mutex> lock(_mutex);
    _accelerometerActive = false;
}

bool CMMotionManager::showsDeviceMovementDisplay() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _showsDeviceMovementDisplay;
}

// Only stored and returned; nothing in this file acts on it.
void CMMotionManager::setShowsDeviceMovementDisplay(bool shows) {
    std::lock_guard<std::mutex> lock(_mutex);
    _showsDeviceMovementDisplay = shows;
}
