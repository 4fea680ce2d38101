/*
 * Thread-safe event log: add appends under the mutex and wakes waiters, the readers copy, count or
 * drain the list under the same mutex, and waitFor sleeps on the condition variable until enough
 * matching events arrive. describeFailure turns an SDK Error and its direct cause into one
 * comparable line.
 */
#include "tests/sdk/tracking/support/TrackerEventLog.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace ovrix::universal_sdk::test {

void TrackerEventLog::add(std::string event) {
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        _events.push_back(std::move(event));
        // Recorded under the same lock as the event, so lastThread always belongs to the newest
        // event.
        _lastThread = std::this_thread::get_id();
    }
    // Notified after the lock is released, so a woken waiter can take the mutex at once.
    _changed.notify_all();
}

std::vector<std::string> TrackerEventLog::events() const {
    const std::lock_guard<std::mutex> lock(_mutex);
    return _events;
}

std::vector<std::string> TrackerEventLog::take() {
    const std::lock_guard<std::mutex> lock(_mutex);
    return std::exchange(_events, {});
}

size_t TrackerEventLog::count(const std::string& event) const {
    const std::lock_guard<std::mutex> lock(_mutex);
    return static_cast<size_t>(std::count(_events.begin(), _events.end(), event));
}

bool TrackerEventLog::waitFor(const std::string& event, size_t count) {
    std::unique_lock<std::mutex> lock(_mutex);
    // The predicate runs under the lock and counts the whole list, so events logged before the
    // call count too; a `count` of 0 returns true at once.
    return _changed.wait_for(lock, std::chrono::seconds(60), [&] {
        return static_cast<size_t>(std::count(_events.begin(), _events.end(), event)) >= count;
    });
}

std::thread::id TrackerEventLog::lastThread() const {
    const std::lock_guard<std::mutex> lock(_mutex);
    return _lastThread;
}

std::string describeFailure(const ovrix::sdk::Error& error) {
    std::string text = "failed " + std::to_string(error.getCode()) + " " + error.getDomain() + " '" +
                       error.getMessage() + "'";
    // Only the direct cause is described; a cause of the cause is left out.
    if (const ovrix::sdk::Error* cause = error.getUnderlyingError()) {
        text += " over " + std::to_string(cause->getCode()) + " " + cause->getDomain() + " '" + cause->getMessage() +
                "'";
    }
    return text;
}

}  // namespace ovrix::universal_sdk::test
