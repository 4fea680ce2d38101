/*
 * Moves a dispatch time by a signed delta with saturation, keeping results between 1 and FOREVER -
 * 1 so a moved time never reads as NOW or FOREVER.
 */
#include "platform/compat/dispatch/time.h"

#include "platform/compat/dispatch/DispatchClock.h"

dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta) {
    if (when == DISPATCH_TIME_FOREVER) {
        return DISPATCH_TIME_FOREVER;
    }
    const uint64_t base = when == DISPATCH_TIME_NOW ? ovrix::compat::DispatchClock::now() : when;
    uint64_t moved = 0;
    if (delta >= 0) {
        const uint64_t step = static_cast<uint64_t>(delta);
        moved = base > DISPATCH_TIME_FOREVER - 1 - step ? DISPATCH_TIME_FOREVER - 1 : base + step;
    } else {
        // Negating INT64_MIN overflows; -(delta + 1) + 1 yields its magnitude, 2^63, without doing
        // so.
        const uint64_t step = static_cast<uint64_t>(-(delta + 1)) + 1;
        moved = base <= step ? 1 : base - step;
    }
    return moved;
}
