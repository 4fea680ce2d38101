/*
 * Thread-safe recorders for tests that wait on network callbacks. Handlers from onSuccess and
 * onError append each outcome under one mutex, add its tag to a shared arrival order and wake
 * waiters through a condition variable. waitFor blocks until enough outcomes have arrived or sixty
 * seconds pass. The accessors return copies taken under the same lock, so a test can read them
 * while handlers still run. RecordingOwner does the same for operations that report they finished.
 */
#include "tests/common/network/support/NetworkOutcomes.h"

#include <chrono>

namespace ovrix::test {

namespace {

constexpr auto kWaitLimit = std::chrono::seconds(60);

}  // namespace

std::function<void(const common_code::HTTPResponse&)> NetworkOutcomes::onSuccess(const std::string& tag) {
    // The closure captures this, so the recorder must outlive every call of the returned handler;
    // the tag is copied into it.
    return [this, tag](const common_code::HTTPResponse& response) { recordSuccess(response, tag); };
}

std::function<void(const common_code::NetworkError&)> NetworkOutcomes::onError(const std::string& tag) {
    return [this, tag](const common_code::NetworkError& error) { recordFailure(error, tag); };
}

void NetworkOutcomes::recordSuccess(const common_code::HTTPResponse& response, const std::string& tag) {
    {
        std::lock_guard<std::mutex> lock(_lock);
        _successes.push_back({response.statusCode, response.responseType, response.body, response.date,
                              response.duration, tag, std::this_thread::get_id()});
        _order.push_back(tag);
    }
    // Notifying after the lock is released lets a woken waiter take the mutex at once; the
    // predicate in waitFor makes early wakeups harmless.
    _changed.notify_all();
}

void NetworkOutcomes::recordFailure(const common_code::NetworkError& error, const std::string& tag) {
    {
        std::lock_guard<std::mutex> lock(_lock);
        _failures.push_back({error, tag, std::this_thread::get_id()});
        _order.push_back(tag);
    }
    _changed.notify_all();
}

bool NetworkOutcomes::waitFor(size_t count) {
    std::unique_lock<std::mutex> lock(_lock);
    // The predicate is checked on entry and on each wakeup, so outcomes recorded before the call
    // count: waitFor(2) after one success and one failure returns true at once.
    return _changed.wait_for(lock, kWaitLimit, [&] { return _successes.size() + _failures.size() >= count; });
}

std::vector<NetworkOutcomes::Success> NetworkOutcomes::successes() const {
    std::lock_guard<std::mutex> lock(_lock);
    return _successes;
}

std::vector<NetworkOutcomes::Failure> NetworkOutcomes::failures() const {
    std::lock_guard<std::mutex> lock(_lock);
    return _failures;
}

std::vector<std::string> NetworkOutcomes::order() const {
    std::lock_guard<std::mutex> lock(_lock);
    return _order;
}

void RecordingOwner::networkOperationFinishedWork(common_code::NetworkOperation* operation) {
    {
        std::lock_guard<std::mutex> lock(_lock);
        // Only the pointer is stored; nothing here owns or dereferences the operation.
        _finished.push_back(operation);
    }
    _changed.notify_all();
}

bool RecordingOwner::waitFor(size_t count) {
    std::unique_lock<std::mutex> lock(_lock);
    return _changed.wait_for(lock, kWaitLimit, [&] { return _finished.size() >= count; });
}

std::vector<common_code::NetworkOperation*> RecordingOwner::finished() const {
    std::lock_guard<std::mutex> lock(_lock);
    return _finished;
}

}  // namespace ovrix::test
