/*
 * Fills the instant target record from an engine target state, through set, or straight from two
 * matrices and a tracked flag.
 */
#include "sdk/tracking/state/InstantTargetState.h"

#include "engine/image_tracking/TargetState.h"

namespace ovrix::universal_sdk {

InstantTargetState::InstantTargetState(const keldra::TargetState& state) {
    set(state);
}

InstantTargetState::InstantTargetState(const ovrix::sdk::Matrix4& model, const ovrix::sdk::Matrix4& view,
                                       bool isTracked)
    : tracked(isTracked) {
    // Inherited members can't be initialized in the initializer list, so they are assigned here.
    modelMatrix = model;
    viewMatrix = view;
}

void InstantTargetState::set(const keldra::TargetState& state) {
    CommonProperties::set(state);
    tracked = state.isTracked;
}

}  // namespace ovrix::universal_sdk
