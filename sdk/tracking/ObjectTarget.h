#pragma once

#include "common/camera/CameraRenderingParameters.h"
#include "common/core/Scale3D.h"
#include "common/math/Matrix4.h"

#include <string>

namespace ovrix::sdk {

class ObjectTracker;

// One object target that an object tracker recognized or tracks in the current frame. The
// tracker owns the object (the runtime core's result bucket lists pointers to it); it is valid
// during the observer call that hands it over, and a tracked target until it is reported lost.
class ObjectTarget {
public:
    virtual ~ObjectTarget() = default;

    virtual const std::string& getName() const = 0;
    virtual long getUniqueId() const = 0;
    virtual const ObjectTracker& getTracker() const = 0;
    virtual float getDepthFactor() const = 0;
    // The extent of the object's bounding box along x, y and z, in its own units.
    virtual Scale3D<float> getTargetScale() const = 0;
    // The adjusted model-view matrix turned by -90 degrees about x (content's y axis becomes
    // the model's -z axis).
    virtual Matrix4 getMatrix() const = 0;
    virtual const Matrix4& getModelMatrix() const = 0;
    virtual const Matrix4& getViewMatrix() const = 0;
    virtual CameraRenderingParameters getCameraRenderingParameters() const = 0;
    // View x model, mirrored for the front camera and turned by the camera-to-surface angle.
    virtual Matrix4 getAdjustedModelViewMatrix() const = 0;
};

}  // namespace ovrix::sdk
