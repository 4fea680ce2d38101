#pragma once

#include "common/camera/CameraRenderingParameters.h"
#include "common/math/Matrix4.h"

namespace ovrix::sdk {

// The map the instant tracker tracks: its pose in the current frame. The tracker updates it every
// tracked frame; after tracking stops it keeps its last pose.
// The tracker owns the object (the runtime core's result bucket lists pointers to it).
//
// The map's model space, in metres (the device's height above the ground sets the scale): the
// origin where tracking started, on the tracking plane; y up from that plane (against gravity
// for a horizontal plane), x to the right and z towards the camera as the camera saw the plane
// at the start. The map's points (requestCurrentPointCloud), the points of screen coordinates
// (convertScreenCoordinate) and a restored map's content are in this space. The model-view
// matrices take it to the camera's OpenGL frame (x right, y up, looking along -z); the view
// matrix carries the camera's motion and the model matrix stays, in a restored session as in
// the one that saved the map.
class InstantTarget {
public:
    virtual ~InstantTarget() = default;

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
