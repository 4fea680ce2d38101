#pragma once

// Monotonic tick counter and its time base, shaped like the kernel calls the profiling code
// makes on the device. Ticks here come from CLOCK_MONOTONIC; the time base says how many
// nanoseconds a tick is worth (numer / denom).

#include <cstdint>

struct mach_timebase_info_data_t {
    uint32_t numer;
    uint32_t denom;
};
using mach_timebase_info_t = mach_timebase_info_data_t*;
using kern_return_t = int;
constexpr kern_return_t KERN_SUCCESS = 0;
constexpr kern_return_t KERN_INVALID_ARGUMENT = 4;

// Ticks since an arbitrary fixed origin; never goes backwards.
uint64_t mach_absolute_time();

kern_return_t mach_timebase_info(mach_timebase_info_t info);

namespace ovrix::compat {

// Replaces the time base (both parts must be non-zero). Ticks follow it, so that
// ticks x numer / denom stays the monotonic clock in nanoseconds.
bool setMachTimebase(uint32_t numer, uint32_t denom);

// Back to one tick per nanosecond.
void resetMachTimebase();

}  // namespace ovrix::compat
