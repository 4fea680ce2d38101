/*
 * Builds the instant tracker's map target from an instant target state record and camera rendering
 * parameters, then copies the pose and parameters over from a newer target built for a later
 * frame.
 */
#include "sdk/tracking/targets/InstantTargetInternal.h"

namespace ovrix::universal_sdk {

InstantTargetInternal::InstantTargetInternal(const InstantTargetState& state,
                                             const ovrix::sdk::CameraRenderingParameters& parameters)
    : ReportedLocation(state, parameters) {}

InstantTargetInternal* InstantTargetInternal::clone() const {
    return new InstantTargetInternal(*this);
}

// This takes a whole newer target, not a state record, so the camera rendering parameters follow
// the frame as well as the pose.
void InstantTargetInternal::updateTrackingData(const InstantTargetInternal& newer) {
    viewMatrix = newer.viewMatrix;
    modelMatrix = newer.modelMatrix;
    cameraRenderingParameters = newer.cameraRenderingParameters;
}

}  // namespace ovrix::universal_sdk
