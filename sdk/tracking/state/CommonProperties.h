#pragma once

#include "common/math/Matrix4.h"

namespace keldra {
struct TargetState;
}

namespace ovrix::universal_sdk {

// The pose part of a target or plane record: the engine's pose turned into the SDK's rendering
// convention. Both matrices are the identity in a default record.
class CommonProperties {
public:
    CommonProperties() = default;
    explicit CommonProperties(const keldra::TargetState& state);

    // Refills the pose from a target state, as the constructor does.
    void set(const keldra::TargetState& state);

    // The view matrix of a camera that stands at `cameraPose` (camera to world, in the engine's
    // axes); a target state's view matrix is this of the inverse of its camera matrix.
    static ovrix::sdk::Matrix4 viewMatrixForCameraPose(const ovrix::sdk::Matrix4& cameraPose);

    ovrix::sdk::Matrix4 modelMatrix;
    // The camera that goes with the model matrix; the identity when the engine gives none.
    ovrix::sdk::Matrix4 viewMatrix;
};

}  // namespace ovrix::universal_sdk
