#pragma once

#include "common/camera/CameraRenderingParameters.h"
#include "common/math/Matrix4.h"
#include "common/math/Vector3.h"

namespace ovrix::universal_sdk {

// The matrices an app renders a reported target, pose or plane with.

// Rz(-camera-to-surface angle) x (y mirrored for the front camera) x view x model.
ovrix::sdk::Matrix4 adjustedModelViewMatrix(const ovrix::sdk::Matrix4& view, const ovrix::sdk::Matrix4& model,
                                            const ovrix::sdk::CameraRenderingParameters& parameters);

// The adjusted model-view matrix x Rx(-90), for content modelled with its y axis up.
ovrix::sdk::Matrix4 renderingMatrix(const ovrix::sdk::Matrix4& adjustedModelView);

// The angles about x, y and z (degrees) of the rotation in `matrix`: atan2(m21, m22),
// atan2(-m20, |(m21, m22)|), atan2(m10, m00).
ovrix::sdk::Vector3 rotationAnglesInDegrees(const ovrix::sdk::Matrix4& matrix);

}  // namespace ovrix::universal_sdk
