#pragma once

#include <cstdint>

namespace ovrix::universal_sdk {

// Where the Camera service has the platform camera. The pending states hold a wish that
// overlapped a start or stop in flight.
enum class PlatformCameraState : int32_t {
    NotSetUp = 0,
    // Set up and stopped.
    SetUp = 1,
    // Started when the running stop completes, or at the next resume.
    StartPending = 2,
    // A start was issued and has not completed.
    Starting = 3,
    Started = 4,
    // Stopped when the start in flight completes.
    StopPending = 5,
    // A stop was issued and has not completed.
    Stopping = 6,
};

}  // namespace ovrix::universal_sdk
