#pragma once

#include "common/core/Rectangle.h"
#include "common/core/Timestamp.h"
#include "sdk/tracking/state/ImageTargetState.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace keldra {
struct State;
}

namespace ovrix::universal_sdk {

// What image tracking made of one processed frame: the image tracking module refreshes it from
// the engine's state, and the image tracker reads it in the next update tick.
class ImageState {
public:
    // Target areas in camera-frame pixels by target name.
    using TargetAreas = std::map<std::string, ovrix::sdk::Rectangle<int>>;

    // Frame id -1, zero timestamp, no targets.
    ImageState() = default;

    // Takes the state's frame id and timestamp and one record per target, in ascending dataset
    // id and then name; a target without an entry in `areas` gets a default area. The records
    // are refilled in place, so a steady frame allocates nothing.
    void update(const keldra::State& state, const TargetAreas& areas);

    std::int64_t frameId = -1;
    ovrix::sdk::Timestamp timestamp;
    std::vector<ImageTargetState> targetStates;
};

}  // namespace ovrix::universal_sdk
