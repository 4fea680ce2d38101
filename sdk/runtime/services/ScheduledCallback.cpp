/*
 * Counts a callback's interval down by tick lengths and runs it when due.
 */
#include "sdk/runtime/services/ScheduledCallback.h"

#include <utility>

namespace ovrix::universal_sdk {

ScheduledCallback::ScheduledCallback(std::function<void()> callback, std::chrono::milliseconds interval)
    : _callback(std::move(callback)), _interval(interval), _remaining(interval) {}

void ScheduledCallback::update(std::chrono::milliseconds elapsed) {
    _remaining -= elapsed;
    if (_remaining > std::chrono::milliseconds::zero()) {
        return;
    }
    _callback();
    // Interval 100, remaining 100, elapsed 130: remaining -30, callback runs, remaining 70;
    // elapsed 250 gives -50, clamped to 0.
    _remaining += _interval;
    if (_remaining < std::chrono::milliseconds::zero()) {
        _remaining = std::chrono::milliseconds::zero();
    }
}

}  // namespace ovrix::universal_sdk
