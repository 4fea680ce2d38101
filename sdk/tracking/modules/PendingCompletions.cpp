#include "sdk/tracking/modules/PendingCompletions.h"

#include "sdk/runtime/support/DeferredRelease.h"

#include <algorithm>

namespace ovrix::universal_sdk {

PendingCompletions::Registration PendingCompletions::enroll() {
    const std::lock_guard<std::mutex> lock(_mutex);
    const Registration registration = _nextRegistration++;
    _enrolled.push_back(registration);
    return registration;
}

void PendingCompletions::withdraw(Registration registration) {
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        _enrolled.erase(std::remove(_enrolled.begin(), _enrolled.end(), registration), _enrolled.end());
        _pending.erase(std::remove_if(_pending.begin(), _pending.end(),
                                      [registration](const Answer& answer) { return answer.registration == registration; }),
                       _pending.end());
    }
    // Inside a delivery on this thread the loop sees the withdrawal before its next answer;
    // elsewhere, wait until a running delivery (which may be calling this registration's
    // tracker now) has ended.
    if (_deliveringThread.load() != std::this_thread::get_id()) {
        const std::lock_guard<std::mutex> wait(_deliveryMutex);
    }
}

bool PendingCompletions::isEnrolled(Registration registration) const {
    const std::lock_guard<std::mutex> lock(_mutex);
    return isEnrolledLocked(registration);
}

bool PendingCompletions::isEnrolledLocked(Registration registration) const {
    return std::find(_enrolled.begin(), _enrolled.end(), registration) != _enrolled.end();
}

void PendingCompletions::record(Registration registration, std::function<void()> answer) {
    const std::lock_guard<std::mutex> lock(_mutex);
    if (isEnrolledLocked(registration)) {
        _pending.push_back({registration, std::move(answer)});
    }
}

void PendingCompletions::deliver() {
    // Declared first: a tracker an answer's callback releases goes once the whole delivery is
    // over and its lock let go.
    const DeferredRelease::Scope scope;
    const std::lock_guard<std::mutex> delivery(_deliveryMutex);
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        if (_pending.empty()) {
            return;
        }
        _delivering.swap(_pending);
    }
    _deliveringThread.store(std::this_thread::get_id());
    // Clears the batch and the thread mark also when an answer throws.
    struct EndOfDelivery {
        PendingCompletions& owner;
        ~EndOfDelivery() {
            owner._delivering.clear();
            owner._deliveringThread.store(std::thread::id());
        }
    } end{*this};
    for (Answer& answer : _delivering) {
        if (isEnrolled(answer.registration)) {
            answer.call();
        }
    }
}

}  // namespace ovrix::universal_sdk
