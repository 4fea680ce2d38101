#pragma once

#include "sdk/tracking/InitializationPose.h"
#include "sdk/tracking/state/InstantTargetState.h"
#include "sdk/tracking/targets/ReportedLocation.h"

namespace ovrix::universal_sdk {

// The instant tracker's initialization pose. The tracker makes it on the first frame it
// processes while initializing and then updates it in place, so the app is handed the same
// object every frame.
class InitializationPoseInternal : public ReportedLocation<ovrix::sdk::InitializationPose> {
public:
    InitializationPoseInternal(const InstantTargetState& state, const ovrix::sdk::CameraRenderingParameters& parameters);
    InitializationPoseInternal(const InitializationPoseInternal&) = default;
    InitializationPoseInternal& operator=(const InitializationPoseInternal&) = default;

    InitializationPoseInternal* clone() const override;

    // Takes the frame's pose; the tracked flag and the camera rendering parameters stay.
    void updateTrackingData(const InstantTargetState& state);
};

}  // namespace ovrix::universal_sdk
