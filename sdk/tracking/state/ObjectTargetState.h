#pragma once

#include "sdk/tracking/state/CommonProperties.h"
#include "sdk/tracking/state/TargetProperties.h"

#include <array>
#include <cstdint>

namespace ovrix::universal_sdk {

// One object target of a processed frame.
class ObjectTargetState : public CommonProperties, public TargetProperties {
public:
    ObjectTargetState() = default;
    ObjectTargetState(std::int64_t datasetId, const keldra::TargetState& state);

    // Refills the record as the constructor does, keeping the name's capacity.
    void set(std::int64_t datasetId, const keldra::TargetState& state);

    std::int64_t uniqueId = 0;  // the engine's target (tracker) number
    bool tracked = false;
    // The object's extents in its own coordinates: minimum x, y, z, then maximum x, y, z.
    std::array<float, 6> boundingBox{};
};

}  // namespace ovrix::universal_sdk
