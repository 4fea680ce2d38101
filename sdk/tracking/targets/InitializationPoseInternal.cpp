/*
 * Builds the instant tracker's initialization pose from an instant target state record, then
 * refreshes only its model and view matrices in place from each later record.
 */
#include "sdk/tracking/targets/InitializationPoseInternal.h"

namespace ovrix::universal_sdk {

InitializationPoseInternal::InitializationPoseInternal(const InstantTargetState& state,
                                                       const ovrix::sdk::CameraRenderingParameters& parameters)
    : ReportedLocation(state, parameters) {}

// A new heap copy made by the default copy constructor; whoever takes the pointer must delete it.
InitializationPoseInternal* InitializationPoseInternal::clone() const {
    return new InitializationPoseInternal(*this);
}

void InitializationPoseInternal::updateTrackingData(const InstantTargetState& state) {
    modelMatrix = state.modelMatrix;
    viewMatrix = state.viewMatrix;
}

}  // namespace ovrix::universal_sdk
