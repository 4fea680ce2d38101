#pragma once

// The clock behind dispatch_time_t: nanoseconds of the steady clock, counted from 1 so that no
// real moment reads as DISPATCH_TIME_NOW (0).

#include "platform/compat/dispatch/time.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace ovrix::compat {

struct DispatchClock {
    static dispatch_time_t now() {
        const auto since = std::chrono::steady_clock::now().time_since_epoch();
        return static_cast<dispatch_time_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count()) + 1;
    }

    // The steady-clock moment of `when` (not DISPATCH_TIME_FOREVER); DISPATCH_TIME_NOW is the
    // moment of the call. Moments centuries ahead are clamped, which no wait tells apart.
    static std::chrono::steady_clock::time_point toTimePoint(dispatch_time_t when) {
        if (when == DISPATCH_TIME_NOW) {
            return std::chrono::steady_clock::now();
        }
        constexpr uint64_t latest = static_cast<uint64_t>(INT64_MAX / 4);
        const uint64_t nanoseconds = when - 1 < latest ? when - 1 : latest;
        return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(static_cast<int64_t>(nanoseconds)));
    }

    // Waits until `ready()` or `when`; whether `ready()` held at the end.
    template <typename Ready>
    static bool waitUntil(std::condition_variable& changed, std::unique_lock<std::mutex>& lock, dispatch_time_t when,
                          Ready ready) {
        if (when == DISPATCH_TIME_FOREVER) {
            changed.wait(lock, ready);
            return true;
        }
        return changed.wait_until(lock, toTimePoint(when), ready);
    }
};

}  // namespace ovrix::compat
