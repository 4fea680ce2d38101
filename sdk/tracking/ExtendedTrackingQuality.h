#pragma once

#include <cstdint>

namespace ovrix::sdk {

// How well the map around an extended target holds up, as the engine rates it.
enum class ExtendedTrackingQuality : std::int32_t {
    Bad = -1,
    Average = 0,
    Good = 1,
};

}  // namespace ovrix::sdk
