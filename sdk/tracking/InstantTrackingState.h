#pragma once

#include <cstdint>

namespace ovrix::sdk {

// The two states of an instant tracker: finding where to start, and tracking the map.
enum class InstantTrackingState : std::int32_t {
    Initializing = 0,
    Tracking = 1,
};

}  // namespace ovrix::sdk
