/*
 * Builds an app's rendering matrices: the model-view matrix turned by the camera-to-surface angle
 * and y-mirrored for the front camera, that matrix turned -90 degrees about x, and a rotation's
 * angles read back in degrees.
 */
#include "sdk/tracking/targets/RenderingMatrices.h"

#include "sdk/tracking/state/FixedRotations.h"

#include <cmath>

namespace ovrix::universal_sdk {

using ovrix::sdk::Matrix4;

namespace {

// The single-precision pi the angles are converted with.
constexpr float kPi = 3.1415927f;

}  // namespace

Matrix4 adjustedModelViewMatrix(const Matrix4& view, const Matrix4& model,
                                const ovrix::sdk::CameraRenderingParameters& parameters) {
    Matrix4 surface = Matrix4().rotateZ(-parameters.cameraToSurfaceAngle);
    if (parameters.cameraPosition == ovrix::sdk::CameraPosition::Front) {
        // The front camera's image is shown mirrored.
        Matrix4 mirror;
        mirror[5] = -1.0f;
        surface = surface * mirror;
    }
    return surface * view * model;
}

Matrix4 renderingMatrix(const Matrix4& adjustedModelView) {
    return adjustedModelView * rotationXMinus90();
}

ovrix::sdk::Vector3 rotationAnglesInDegrees(const Matrix4& m) {
    // For a 90-degree turn about z, m[0] = 0, m[1] = 1, m[2] = m[6] = 0 and m[10] = 1, so x = 0, y
    // = 0 and z = atan2(1, 0) = pi/2, reported as 90.
    const float x = std::atan2(m[6], m[10]);
    const float y = std::atan2(-m[2], std::sqrt(m[10] * m[10] + m[6] * m[6]));
    const float z = std::atan2(m[1], m[0]);
    return ovrix::sdk::Vector3(x * 180.0f / kPi, y * 180.0f / kPi, z * 180.0f / kPi);
}

}  // namespace ovrix::universal_sdk
