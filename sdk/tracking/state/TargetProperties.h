#pragma once

#include <cstdint>
#include <string>

namespace keldra {
struct TargetState;
}

namespace ovrix::universal_sdk {

// The identity part of a named target's record. A default record carries what a default engine
// target state would give: no name, depth factor 1, quality -1 (bad).
class TargetProperties {
public:
    TargetProperties() = default;
    TargetProperties(std::int64_t datasetId, const keldra::TargetState& state);

    // Refills the record as the constructor does; the name keeps its capacity.
    void set(std::int64_t datasetId, const keldra::TargetState& state);

    std::int64_t datasetId = 0;  // the engine dataset the target belongs to
    std::string name;
    float depthFactor = 1.0f;
    bool extended = false;  // under extended tracking
    std::int32_t extendedTrackingQuality = -1;
};

}  // namespace ovrix::universal_sdk
