#pragma once

#include <chrono>
#include <functional>

namespace ovrix::universal_sdk {

// Work to run every `interval`, counted down by the ticks of the scheduling service.
class ScheduledCallback {
public:
    ScheduledCallback(std::function<void()> callback, std::chrono::milliseconds interval);

    // Counts `elapsed` off the remaining time; when that reaches 0 the callback runs once, and
    // the next call is planned one interval after the planned time (at the next tick at the
    // latest, when the lateness exceeds an interval). An empty callback raises
    // std::bad_function_call when due.
    void update(std::chrono::milliseconds elapsed);

    std::chrono::milliseconds getRemaining() const { return _remaining; }

private:
    std::function<void()> _callback;
    std::chrono::milliseconds _interval;
    std::chrono::milliseconds _remaining;
};

}  // namespace ovrix::universal_sdk
