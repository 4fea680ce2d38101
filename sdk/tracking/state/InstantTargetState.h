#pragma once

#include "sdk/tracking/state/CommonProperties.h"

namespace ovrix::universal_sdk {

// The instant tracker's map (or the pose it would start one at) in a processed frame.
class InstantTargetState : public CommonProperties {
public:
    InstantTargetState() = default;
    explicit InstantTargetState(const keldra::TargetState& state);
    InstantTargetState(const ovrix::sdk::Matrix4& model, const ovrix::sdk::Matrix4& view, bool tracked);

    // Refills the record as the engine constructor does.
    void set(const keldra::TargetState& state);

    // Planes are reported only with a tracked instant target.
    bool tracked = false;
};

}  // namespace ovrix::universal_sdk
