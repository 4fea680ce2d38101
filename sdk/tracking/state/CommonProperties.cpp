#include "sdk/tracking/state/CommonProperties.h"

#include "engine/image_tracking/TargetState.h"
#include "sdk/tracking/state/FixedRotations.h"

#include <cmath>

namespace ovrix::universal_sdk {

using ovrix::sdk::Matrix4;

namespace {

// Trackers without a camera pose of their own report the identity, give or take what the
// pose filter leaves behind.
constexpr double kIdentityTolerance = 1e-4;

bool isIdentity(const float* matrix) {
    for (int i = 0; i < 16; ++i) {
        const double expected = (i % 5 == 0) ? 1.0 : 0.0;
        // Written so that a NaN element counts as a difference.
        if (!(std::fabs(static_cast<double>(matrix[i]) - expected) <= kIdentityTolerance)) {
            return false;
        }
    }
    return true;
}

}  // namespace

CommonProperties::CommonProperties(const keldra::TargetState& state) {
    set(state);
}

void CommonProperties::set(const keldra::TargetState& state) {
    const Matrix4 model(state.poseMatrix.data());
    if (isIdentity(state.externalPoseMatrix.data())) {
        // A pose relative to the camera: only the axes change.
        modelMatrix = rotationX180() * model * rotationX90();
        viewMatrix = Matrix4(state.externalPoseMatrix.data());
        return;
    }
    // A pose in a world of its own (SLAM, external poses): the camera moves, the target stays.
    Matrix4 cameraPose(state.externalPoseMatrix.data());
    viewMatrix = viewMatrixForCameraPose(cameraPose.invert());
    modelMatrix = rotationYMinus90() * rotationXMinus90() * model * rotationX90();
}

Matrix4 CommonProperties::viewMatrixForCameraPose(const Matrix4& cameraPose) {
    Matrix4 view = rotationXMinus90() * rotationZMinus90() * cameraPose * rotationX180();
    return view.invert();
}

}  // namespace ovrix::universal_sdk
