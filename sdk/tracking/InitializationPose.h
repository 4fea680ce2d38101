#pragma once

#include "common/camera/CameraRenderingParameters.h"
#include "common/math/Matrix4.h"

namespace ovrix::sdk {

// The pose the instant tracker offers while it initialises: where tracking would start (the
// plane the map will be built on). The tracker keeps one and updates it every frame. Its model
// space is the one the instant target will have (InstantTarget.h): metres, y up from the plane.
// The tracker owns the object (the runtime core's result bucket lists pointers to it).
class InitializationPose {
public:
    virtual ~InitializationPose() = default;

    // The matrix to render content with: the adjusted model-view matrix turned by -90 degrees
    // about x (content's y axis becomes the model's -z axis).
    virtual Matrix4 getMatrix() const = 0;
    virtual const Matrix4& getModelMatrix() const = 0;
    virtual const Matrix4& getViewMatrix() const = 0;
    virtual CameraRenderingParameters getCameraRenderingParameters() const = 0;
    // View x model, mirrored for the front camera and turned by the camera-to-surface angle.
    virtual Matrix4 getAdjustedModelViewMatrix() const = 0;
};

}  // namespace ovrix::sdk
