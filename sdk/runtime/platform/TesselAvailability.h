#pragma once

#include <cstdint>

namespace ovrix::sdk {

// Whether the platform offers platform-assisted tracking. Callers treat every value from 3 up
// as usable.
enum class TesselAvailability : int32_t {
    NotSupported = 2,
    Supported = 4,
};

}  // namespace ovrix::sdk
