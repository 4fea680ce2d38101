#include "platform/compat/corelocation/CLLocationManager.h"

#include "platform/compat/coremotion/SensorRig.h"
#include "platform/compat/foundation/message.h"

#include <atomic>
#include <utility>

namespace {

std::atomic<bool>& headingAvailability() {
    static std::atomic<bool> available{false};
    return available;
}

}  // namespace

// What a delivery on the main queue reaches: gone with the manager, so a heading queued for a
// released manager does nothing.
struct CLLocationManager::State {
    std::mutex mutex;
    CLLocationManager* manager = nullptr;
    std::weak_ptr<CLLocationManagerDelegate> delegate;
    CLLocationDegrees headingFilter = 1.0;
    bool updatingHeading = false;
};

CLLocationManager::CLLocationManager() : _state(std::make_shared<State>()) {
    _state->manager = this;
}

CLLocationManager::~CLLocationManager() {
    ovrix::compat::SensorRig::shared().unsubscribe(this);
    std::lock_guard<std::mutex> lock(_state->mutex);
    _state->manager = nullptr;
}

bool CLLocationManager::headingAvailable() {
    return headingAvailability().load();
}

std::weak_ptr<CLLocationManagerDelegate> CLLocationManager::delegate() const {
    std::lock_guard<std::mutex> lock(_state->mutex);
    return _state->delegate;
}

void CLLocationManager::setDelegate(std::weak_ptr<CLLocationManagerDelegate> delegate) {
    std::lock_guard<std::mutex> lock(_state->mutex);
    _state->delegate = std::move(delegate);
}

CLLocationDegrees CLLocationManager::headingFilter() const {
    std::lock_guard<std::mutex> lock(_state->mutex);
    return _state->headingFilter;
}

void CLLocationManager::setHeadingFilter(CLLocationDegrees filter) {
    std::lock_guard<std::mutex> lock(_state->mutex);
    _state->headingFilter = filter;
}

void CLLocationManager::startUpdatingHeading() {
    if (!headingAvailable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(_state->mutex);
        _state->updatingHeading = true;
    }
    const std::weak_ptr<State> weakState = _state;
    // The delegate is read when the delivery runs, so a delegate set later still hears it.
    const auto delegateOf = [weakState](CLLocationManager*& manager) {
        std::shared_ptr<CLLocationManagerDelegate> delegate;
        if (const auto state = weakState.lock()) {
            std::lock_guard<std::mutex> lock(state->mutex);
            manager = state->manager;
            delegate = state->delegate.lock();
        }
        return manager != nullptr ? delegate : nullptr;
    };
    ovrix::compat::SensorRig::shared().subscribeHeading(
        this,
        [delegateOf](std::shared_ptr<CLHeading> heading) {
            CLLocationManager* manager = nullptr;
            const auto delegate = delegateOf(manager);
            if (delegate && delegate->respondsToSelector("locationManager:didUpdateHeading:")) {
                delegate->locationManager(manager, std::move(heading));
            }
        },
        [delegateOf] {
            CLLocationManager* manager = nullptr;
            const auto delegate = delegateOf(manager);
            if (delegate && delegate->respondsToSelector("locationManagerShouldDisplayHeadingCalibration:")) {
                delegate->locationManagerShouldDisplayHeadingCalibration(manager);
            }
        });
}

CLAuthorizationStatus CLLocationManager::authorizationStatus() {
    return ovrix::compat::SensorRig::shared().locationAuthorizationStatus();
}

void CLLocationManager::requestWhenInUseAuthorization() {
    const std::weak_ptr<State> weakState = _state;
    ovrix::compat::SensorRig::shared().addLocationRequest(this, [weakState](CLAuthorizationStatus status) {
        CLLocationManager* manager = nullptr;
        std::shared_ptr<CLLocationManagerDelegate> delegate;
        if (const auto state = weakState.lock()) {
            std::lock_guard<std::mutex> lock(state->mutex);
            manager = state->manager;
            delegate = state->delegate.lock();
        }
        if (manager != nullptr && delegate &&
            delegate->respondsToSelector("locationManager:didChangeAuthorizationStatus:")) {
            delegate->locationManager(manager, status);
        }
    });
}

void CLLocationManager::stopUpdatingHeading() {
    ovrix::compat::SensorRig::shared().unsubscribeHeading(this);
    std::lock_guard<std::mutex> lock(_state->mutex);
    _state->updatingHeading = false;
}

bool CLLocationManager::isUpdatingHeading() const {
    std::lock_guard<std::mutex> lock(_state->mutex);
    return _state->updatingHeading;
}

void CLLocationManager::dismissHeadingCalibrationDisplay() {
    ovrix::compat::SensorRig::shared().noteHeadingCalibrationDismissed();
}

namespace ovrix::compat {

bool setHeadingAvailable(bool available) {
    return headingAvailability().exchange(available);
}

}  // namespace ovrix::compat
