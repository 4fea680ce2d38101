/*
 * Implements the rig as one process-wide object. Atomics hold what the device has and the two
 * authorization statuses, and one mutex guards the subscription lists and the waiting requests.
 * Every delivery copies its list under the lock and posts outside it, so handlers, answers and
 * their queues can call back into the rig to subscribe or unsubscribe without deadlock.
 * Subscriptions are keyed by an owner address, at most one per owner per kind; subscribing again
 * moves the owner's entry to the end of the list, and that list order is the order of delivery.
 */
#include "platform/compat/coremotion/SensorRig.h"

#include "platform/compat/dispatch/queue.h"
#include "platform/compat/foundation/NSOperationQueue.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace ovrix::compat {

namespace {

// Posts `sample` to every subscription whose queue still exists and returns how many were posted;
// a subscription whose queue is gone is skipped but stays in the list. Each operation captures its
// own copy of the error, so the caller's NSError may go away before the handler runs, and the
// handler gets a pointer into that copy, or null when no error was given.
template <typename Subscriptions, typename Sample>
std::size_t post(std::mutex& mutex, const Subscriptions& subscriptions, const Sample& sample,
                 const NSError* error) {
    Subscriptions copy;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A subscribe or unsubscribe made while posting is underway only shows in the next
        // delivery.
        copy = subscriptions;
    }
    std::size_t posted = 0;
    for (const auto& subscription : copy) {
        // With the queue released by all its owners, lock() gives null and this subscriber is
        // neither posted to nor counted.
        const std::shared_ptr<NSOperationQueue> queue = subscription.queue.lock();
        if (!queue) {
            continue;
        }
        std::optional<NSError> ownError;
        if (error != nullptr) {
            ownError = *error;
        }
        queue->addOperationWithBlock([handler = subscription.handler, sample, ownError] {
            handler(sample, ownError ? &*ownError : nullptr);
        });
        ++posted;
    }
    return posted;
}

// Removes every entry of `owner` with the erase-remove idiom, keeping the order of the rest; an
// owner with no entry leaves the list unchanged.
template <typename Subscriptions>
void erase(Subscriptions& subscriptions, const void* owner) {
    subscriptions.erase(std::remove_if(subscriptions.begin(), subscriptions.end(),
                                       [owner](const auto& s) { return s.owner == owner; }),
                        subscriptions.end());
}

}  // namespace

// A function-local static is built once, on first use, even when threads race to it; its
// constructor runs reset().
SensorRig& SensorRig::shared() {
    static SensorRig rig;
    return rig;
}

void SensorRig::reset() {
    _gyro.store(true);
    _accelerometer.store(true);
    _deviceMotion.store(true);
    _frames.store(CMAttitudeReferenceFrameXArbitraryZVertical | CMAttitudeReferenceFrameXArbitraryCorrectedZVertical |
                  CMAttitudeReferenceFrameXMagneticNorthZVertical | CMAttitudeReferenceFrameXTrueNorthZVertical);
    _dismissals.store(0);
    _locationStatus.store(kCLAuthorizationStatusNotDetermined);
    _photoStatus.store(PHAuthorizationStatusNotDetermined);
    // Let the waiting requests go after the lock: an answer may hold the last reference to an
    // object whose location manager unsubscribes from the rig when it goes.
    std::vector<std::pair<const void*, std::function<void(CLAuthorizationStatus)>>> locationRequests;
    std::vector<std::function<void(PHAuthorizationStatus)>> photoRequests;
    // The locals are declared before the lock_guard, so they are destroyed after it releases the
    // mutex, and the requests they took are dropped unanswered.
    std::lock_guard<std::mutex> lock(_mutex);
    locationRequests.swap(_locationRequests);
    photoRequests.swap(_photoRequests);
}

std::size_t SensorRig::pendingLocationRequests() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _locationRequests.size();
}

std::size_t SensorRig::pendingPhotoRequests() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _photoRequests.size();
}

std::size_t SensorRig::answerLocationRequests(CLAuthorizationStatus status, const dispatch_queue_t& queue) {
    // The status is stored before the requests are taken, so an answer that reads
    // locationAuthorizationStatus() sees the new value; a request added after the swap waits for
    // the next call.
    _locationStatus.store(status);
    std::vector<std::pair<const void*, std::function<void(CLAuthorizationStatus)>>> requests;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        requests.swap(_locationRequests);
    }
    for (auto& request : requests) {
        dispatch_async(queue, [answer = std::move(request.second), status] { answer(status); });
    }
    // The count is of requests taken, not run: three waiting requests return 3 before any answer
    // has run on `queue`.
    return requests.size();
}

std::size_t SensorRig::answerPhotoRequests(PHAuthorizationStatus status, const dispatch_queue_t& queue) {
    _photoStatus.store(status);
    std::vector<std::function<void(PHAuthorizationStatus)>> requests;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        requests.swap(_photoRequests);
    }
    for (auto& answer : requests) {
        dispatch_async(queue, [answer = std::move(answer), status] { answer(status); });
    }
    return requests.size();
}

// The owner lets unsubscribe() drop a request whose manager goes away; photo requests carry no
// owner and leave only through an answer or reset().
void SensorRig::addLocationRequest(const void* owner, std::function<void(CLAuthorizationStatus)> answer) {
    std::lock_guard<std::mutex> lock(_mutex);
    _locationRequests.emplace_back(owner, std::move(answer));
}

void SensorRig::addPhotoRequest(std::function<void(PHAuthorizationStatus)> answer) {
    std::lock_guard<std::mutex> lock(_mutex);
    _photoRequests.push_back(std::move(answer));
}

std::size_t SensorRig::deliverDeviceMotion(std::shared_ptr<CMDeviceMotion> sample) {
    return post(_mutex, _deviceMotionSubscriptions, sample, nullptr);
}

std::size_t SensorRig::deliverDeviceMotionError(const NSError& error) {
    // A null shared_ptr of the sample type lets post() deduce the same Sample type as a real
    // delivery.
    return post(_mutex, _deviceMotionSubscriptions, std::shared_ptr<CMDeviceMotion>(), &error);
}

std::size_t SensorRig::deliverAccelerometerData(std::shared_ptr<CMAccelerometerData> sample) {
    return post(_mutex, _accelerometerSubscriptions, sample, nullptr);
}

std::size_t SensorRig::deliverAccelerometerError(const NSError& error) {
    return post(_mutex, _accelerometerSubscriptions, std::shared_ptr<CMAccelerometerData>(), &error);
}

// Unlike motion deliveries, headings always go to the main queue and every subscription is
// counted, as there is no weak queue to check.
std::size_t SensorRig::deliverHeading(std::shared_ptr<CLHeading> heading) {
    std::vector<HeadingSubscription> copy;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        copy = _heading;
    }
    for (const HeadingSubscription& subscription : copy) {
        dispatch_async(dispatch_get_main_queue(), [send = subscription.heading, heading] { send(heading); });
    }
    return copy.size();
}

std::size_t SensorRig::requestHeadingCalibration() {
    std::vector<HeadingSubscription> copy;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        copy = _heading;
    }
    for (const HeadingSubscription& subscription : copy) {
        // The count is of managers asked; dismissals are counted separately through
        // noteHeadingCalibrationDismissed().
        dispatch_async(dispatch_get_main_queue(), subscription.calibration);
    }
    return copy.size();
}

void SensorRig::subscribeDeviceMotion(const void* owner, std::weak_ptr<NSOperationQueue> queue,
                                      CMDeviceMotionHandler handler) {
    std::lock_guard<std::mutex> lock(_mutex);
    // Erasing first keeps one subscription per owner; a restarted manager moves to the end and is
    // delivered to after managers started before it.
    erase(_deviceMotionSubscriptions, owner);
    _deviceMotionSubscriptions.push_back({owner, std::move(queue), std::move(handler)});
}

void SensorRig::subscribeAccelerometer(const void* owner, std::weak_ptr<NSOperationQueue> queue,
                                       CMAccelerometerHandler handler) {
    std::lock_guard<std::mutex> lock(_mutex);
    erase(_accelerometerSubscriptions, owner);
    _accelerometerSubscriptions.push_back({owner, std::move(queue), std::move(handler)});
}

void SensorRig::subscribeHeading(const void* owner, std::function<void(std::shared_ptr<CLHeading>)> heading,
                                 std::function<void()> calibration) {
    std::lock_guard<std::mutex> lock(_mutex);
    erase(_heading, owner);
    _heading.push_back({owner, std::move(heading), std::move(calibration)});
}

// Clears the owner from every keyed list in one locked step, including its waiting location
// requests, which are dropped unanswered; photo requests carry no owner and stay.
void SensorRig::unsubscribe(const void* owner) {
    std::lock_guard<std::mutex> lock(_mutex);
    _locationRequests.erase(std::remove_if(_locationRequests.begin(), _locationRequests.end(),
                                           [owner](const auto& r) { return r.first == owner; }),
                            _locationRequests.end());
    erase(_deviceMotionSubscriptions, owner);
    erase(_accelerometerSubscriptions, owner);
    erase(_heading, owner);
}

// Leaves the owner's accelerometer and heading subscriptions in place.
void SensorRig::unsubscribeDeviceMotion(const void* owner) {
    std::lock_guard<std::mutex> lock(_mutex);
    erase(_deviceMotionSubscriptions, owner);
}

void SensorRig::unsubscribeAccelerometer(const void* owner) {
    std::lock_guard<std::mutex> lock(_mutex);
    erase(_accelerometerSubscriptions, owner);
}

void SensorRig::unsubscribeHeading(const void* owner) {
    std::lock_guard<std::mutex> lock(_mutex);
    erase(_heading, owner);
}

}  // namespace ovrix::compat
