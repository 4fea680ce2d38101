#pragma once

#include <cstdint>

namespace ovrix::sdk {

// A point in time of a camera frame: `timestamp` ticks of 1 / `timescale` seconds (the engine
// counts nanoseconds, timescale 1000000000). The default value is zero with timescale 0.
struct Timestamp {
    std::int64_t timestamp = 0;
    std::int32_t timescale = 0;
};

inline bool operator==(const Timestamp& a, const Timestamp& b) {
    return a.timestamp == b.timestamp && a.timescale == b.timescale;
}

inline bool operator!=(const Timestamp& a, const Timestamp& b) {
    return !(a == b);
}

}  // namespace ovrix::sdk
