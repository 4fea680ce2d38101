#pragma once

#include "common/core/Timestamp.h"
#include "sdk/tracking/state/ObjectTargetState.h"

#include <cstdint>
#include <vector>

namespace keldra {
struct State;
}

namespace ovrix::universal_sdk {

// What object tracking made of one processed frame: the object tracking module refreshes it
// from the engine's state, and the object tracker reads it in the next update tick.
class ObjectState {
public:
    // Frame id -1, zero timestamp, no targets.
    ObjectState() = default;

    // Takes the state's frame id and timestamp and one record per target, in ascending dataset
    // id and then name, refilled in place.
    void update(const keldra::State& state);

    std::int64_t frameId = -1;
    ovrix::sdk::Timestamp timestamp;
    std::vector<ObjectTargetState> targetStates;
};

}  // namespace ovrix::universal_sdk
