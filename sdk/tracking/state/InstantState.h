#pragma once

#include "common/core/Timestamp.h"
#include "sdk/tracking/state/InstantTargetState.h"
#include "sdk/tracking/state/PlaneState.h"

#include <cstdint>
#include <vector>

namespace keldra {
struct State;
}

namespace ovrix::universal_sdk {

// What instant tracking made of one processed frame: the instant target (or the pose tracking
// would start at) and the planes of the map. The engine's instant tracking module refreshes it
// from the engine's state, a platform-assisted module from the platform's matrices.
class InstantState {
public:
    // Frame id -1, zero timestamp, no targets, no planes.
    InstantState() = default;
    // One instant target with the given pose, no planes.
    InstantState(std::int64_t frameId, const ovrix::sdk::Timestamp& timestamp, const ovrix::sdk::Matrix4& model,
                 const ovrix::sdk::Matrix4& view, bool tracked);

    // Takes the state's frame id and timestamp, then:
    //  - with a camera matrix (the tracker is initialising): one untracked target standing on
    //    the camera's ground plane, no planes;
    //  - otherwise one target per target of the first (smallest) dataset id, by name, and the
    //    state's planes when exactly one target came out and it is tracked.
    // The records are refilled in place, so hulls allocate only when they grow.
    void update(const keldra::State& state);

    // Sets the frame id and timestamp and makes the given pose the only instant target; the
    // planes stay as they are.
    void update(std::int64_t frameId, const ovrix::sdk::Timestamp& timestamp, const ovrix::sdk::Matrix4& model,
                const ovrix::sdk::Matrix4& view, bool tracked);

    std::int64_t frameId = -1;
    ovrix::sdk::Timestamp timestamp;
    std::vector<InstantTargetState> instantTargetStates;
    std::vector<PlaneState> planeStates;
};

}  // namespace ovrix::universal_sdk
