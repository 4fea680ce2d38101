#pragma once

#include "engine/image_tracking/Plane.h"
#include "engine/image_tracking/TargetState.h"

#include <array>
#include <cstdint>
#include <list>
#include <map>
#include <string>

namespace keldra {

// The engine's result of one processing step: built on the step's stack, handed to the update
// callback by reference and destroyed after it, so a receiver copies what it keeps.
struct State {
    // Id of the last camera frame prepared in the step; -1 when no frame id applies.
    std::int64_t id = -1;
    // Wall-clock time of the step in nanoseconds since the Unix epoch.
    long long timestamp = 0;
    std::int32_t timescale = 1000000000;  // ticks per second of the timestamp
    // Camera pose, column-major (element 4c + r holds row r, column c); valid when flagged.
    std::array<float, 16> cameraMatrix{};
    bool hasCameraMatrix = false;
    // Tracker output per dataset id and target name.
    std::map<std::int64_t, std::map<std::string, TargetState>> targets;
    std::list<Plane> planes;
};

}  // namespace keldra
