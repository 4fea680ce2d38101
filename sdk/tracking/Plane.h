#pragma once

#include "common/camera/CameraRenderingParameters.h"
#include "common/core/Point.h"
#include "common/math/Matrix4.h"
#include "sdk/tracking/PlaneType.h"

#include <utility>
#include <vector>

namespace ovrix::sdk {

// A plane the instant tracker found in its map, from the frame it was recognized in to the frame
// it was lost in. The tracker owns the object (the runtime core's result bucket lists pointers
// to it).
class Plane {
public:
    virtual ~Plane() = default;

    // The matrix to render content with: the adjusted model-view matrix turned by -90 degrees
    // about x (content's y axis becomes the model's -z axis).
    virtual Matrix4 getMatrix() const = 0;
    virtual const Matrix4& getModelMatrix() const = 0;
    virtual const Matrix4& getViewMatrix() const = 0;
    virtual CameraRenderingParameters getCameraRenderingParameters() const = 0;
    // View x model, mirrored for the front camera and turned by the camera-to-surface angle.
    virtual Matrix4 getAdjustedModelViewMatrix() const = 0;
    // The same from frame to frame for one plane.
    virtual long getUniqueId() const = 0;
    virtual PlaneType getPlaneType() const = 0;
    virtual float getConfidence() const = 0;
    // Minimum and maximum in the plane's own coordinates.
    virtual const std::pair<float, float>& getExtentX() const = 0;
    virtual const std::pair<float, float>& getExtentY() const = 0;
    // In the plane's own coordinates; empty unless convex hulls were asked for.
    virtual const std::vector<Point<float>>& getConvexHull() const = 0;
};

}  // namespace ovrix::sdk
