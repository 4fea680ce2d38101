#pragma once

#include "sdk/tracking/InstantTarget.h"
#include "sdk/tracking/state/InstantTargetState.h"
#include "sdk/tracking/targets/ReportedLocation.h"

namespace ovrix::universal_sdk {

// The instant tracker's tracked map. The tracker makes a new one each time tracking starts and
// updates it in place on every tracked frame; after tracking stops it keeps its last pose.
class InstantTargetInternal : public ReportedLocation<ovrix::sdk::InstantTarget> {
public:
    InstantTargetInternal(const InstantTargetState& state, const ovrix::sdk::CameraRenderingParameters& parameters);
    InstantTargetInternal(const InstantTargetInternal&) = default;
    InstantTargetInternal& operator=(const InstantTargetInternal&) = default;

    InstantTargetInternal* clone() const override;

    // Takes the newer target's pose and camera rendering parameters; the tracked flag stays.
    void updateTrackingData(const InstantTargetInternal& newer);
};

}  // namespace ovrix::universal_sdk
