#pragma once

#include <cstdint>

namespace ovrix::universal_sdk {

// Where a service is in its lifecycle. Value 2 is not used.
enum class ServiceState : int32_t {
    New = 0,
    Initializing = 1,
    Running = 3,
    Paused = 4,
    Suspended = 5,
    Destroyed = 6,
};

}  // namespace ovrix::universal_sdk
