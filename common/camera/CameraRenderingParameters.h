#pragma once

#include "common/camera/CameraPosition.h"

namespace ovrix::sdk {

// How the camera image stands on the rendering surface in one frame: the angle from the camera
// to the surface (degrees) and which camera took the frame (the front camera mirrors). Every
// target, pose and plane of the frame keeps a copy.
struct CameraRenderingParameters {
    CameraRenderingParameters() = default;
    CameraRenderingParameters(float angle, CameraPosition position)
        : cameraToSurfaceAngle(angle), cameraPosition(position) {}

    float cameraToSurfaceAngle = 0.0f;
    CameraPosition cameraPosition = CameraPosition::Unspecified;
};

}  // namespace ovrix::sdk
