#pragma once

#include <cstdint>

namespace ovrix::sdk {

// How hard a tracker works on each camera frame: EnergySaving runs the engine in its low-power
// mode, which saves battery at some cost in tracking quality.
enum class TrackerEfficiencyMode : std::int32_t {
    HighAccuracy = 0,
    EnergySaving = 1,
};

}  // namespace ovrix::sdk
