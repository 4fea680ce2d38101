/*
 * Refills the frame's object record from an engine state, reusing its target records slot by slot.
 */
#include "sdk/tracking/state/ObjectState.h"

#include "engine/image_tracking/State.h"
#include "sdk/tracking/state/RecordSlots.h"

namespace ovrix::universal_sdk {

void ObjectState::update(const keldra::State& state) {
    frameId = state.id;
    timestamp = {state.timestamp, state.timescale};
    std::size_t count = 0;
    for (const auto& [datasetId, targets] : state.targets) {
        for (const auto& entry : targets) {
            recordSlot(targetStates, count++).set(datasetId, entry.second);
        }
    }
    // Drops the records an earlier, busier frame left behind; a frame without targets ends empty.
    trimRecords(targetStates, count);
}

}  // namespace ovrix::universal_sdk
