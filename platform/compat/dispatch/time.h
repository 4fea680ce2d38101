#pragma once

// Points in time for dispatch waits and delayed blocks, in nanoseconds of the steady clock.
// DISPATCH_TIME_NOW stands for the moment of the call that reads it; DISPATCH_TIME_FOREVER never
// comes.

#include <cstdint>

using dispatch_time_t = uint64_t;

constexpr dispatch_time_t DISPATCH_TIME_NOW = 0;
constexpr dispatch_time_t DISPATCH_TIME_FOREVER = ~0ull;

constexpr uint64_t NSEC_PER_SEC = 1000000000ull;
constexpr uint64_t NSEC_PER_MSEC = 1000000ull;
constexpr uint64_t NSEC_PER_USEC = 1000ull;
constexpr uint64_t USEC_PER_SEC = 1000000ull;

// `when` moved by `delta` nanoseconds (DISPATCH_TIME_NOW: from now). FOREVER stays FOREVER;
// results saturate instead of wrapping.
dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta);
