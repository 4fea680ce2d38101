/*
 * Refills the instant tracking record either from the engine's state or from a pose a platform
 * supplies. Each path fills records by index through recordSlot and ends with trimRecords to the
 * count it filled, so records left from an earlier frame beyond that count go.
 */
#include "sdk/tracking/state/InstantState.h"

#include "engine/image_tracking/State.h"
#include "sdk/runtime/plugins/InstantTrackingPluginModule.h"
#include "sdk/tracking/state/FixedRotations.h"
#include "sdk/tracking/state/RecordSlots.h"

namespace ovrix::universal_sdk {

using ovrix::sdk::Matrix4;

InstantState::InstantState(std::int64_t id, const ovrix::sdk::Timestamp& time, const Matrix4& model,
                           const Matrix4& view, bool tracked)
    : frameId(id), timestamp(time), instantTargetStates{InstantTargetState(model, view, tracked)} {}

void InstantState::update(const keldra::State& state) {
    frameId = state.id;
    timestamp = {state.timestamp, state.timescale};
    std::size_t targetCount = 0;
    std::size_t planeCount = 0;
    // While initialising, the target gets the fixed 90-degree turn about X, and the view is the
    // camera matrix turned 180 degrees about X.
    if (state.hasCameraMatrix) {
        InstantTargetState& target = recordSlot(instantTargetStates, targetCount++);
        target.modelMatrix = rotationX90();
        target.viewMatrix = rotationX180() * Matrix4(state.cameraMatrix.data());
        target.tracked = false;
    } else if (!state.targets.empty()) {
        // Only the first dataset's targets are taken, one record per entry in that map's order.
        for (const auto& entry : state.targets.begin()->second) {
            recordSlot(instantTargetStates, targetCount++).set(entry.second);
        }
        // Planes belong to one map: with several targets it is not clear whose they are.
        if (targetCount == 1 && instantTargetStates.front().tracked) {
            for (const keldra::Plane& plane : state.planes) {
                recordSlot(planeStates, planeCount++).set(plane, instantTargetStates.front());
            }
        }
    }
    // The trimming runs on every path, so a frame with neither a camera matrix nor targets empties
    // both lists. Planes are emptied as well when the one-tracked-target condition fails.
    trimRecords(instantTargetStates, targetCount);
    trimRecords(planeStates, planeCount);
}

void InstantState::update(std::int64_t id, const ovrix::sdk::Timestamp& time, const Matrix4& model,
                          const Matrix4& view, bool tracked) {
    frameId = id;
    timestamp = time;
    // Slot 0 is reused, and trimming to 1 drops any extra targets left by an engine-state update.
    InstantTargetState& target = recordSlot(instantTargetStates, 0);
    target.modelMatrix = model;
    target.viewMatrix = view;
    target.tracked = tracked;
    trimRecords(instantTargetStates, 1);
}

}  // namespace ovrix::universal_sdk

namespace ovrix::sdk {

// The instant module interface's refilling queries, defined beside the record they fill: the
// installed interface header knows the record by name only.
void InstantTrackingPluginModule::getInitializationState(universal_sdk::InstantState& state) const {
    state = getInitializationState();
}

void InstantTrackingPluginModule::getTrackingState(universal_sdk::InstantState& state) const {
    state = getTrackingState();
}

}  // namespace ovrix::sdk
