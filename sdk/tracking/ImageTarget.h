#pragma once

#include "common/camera/CameraRenderingParameters.h"
#include "common/core/Rectangle.h"
#include "common/core/Scale2D.h"
#include "common/core/Size.h"
#include "common/math/Matrix4.h"
#include "common/math/Vector3.h"

#include <array>
#include <functional>
#include <string>

namespace ovrix::sdk {

class ImageTracker;

// One image target that an image tracker recognized or tracks in the current frame. The
// tracker owns the object (the runtime core's result bucket lists pointers to it); it is valid
// during the observer call that hands it over, and a tracked target until it is reported lost.
//
// The target's model space: the picture lies centred on the origin in the x-z plane, x to its
// right, z towards its bottom edge, y out of its printed face; its longer side spans one unit
// (-0.5 to 0.5), its shorter side getTargetScale() of it. The model-view matrices take model
// points to the camera's OpenGL frame (x right, y up, looking along -z); the projection is the
// app's (README, "Conventions an app relies on").
//
// Lengths are whole millimetres: -1 where the target has no physical height to measure with.
class ImageTarget {
public:
    virtual ~ImageTarget() = default;

    virtual const std::string& getName() const = 0;
    virtual const ImageTracker& getTracker() const = 0;
    virtual long getUniqueId() const = 0;
    virtual float getDepthFactor() const = 0;
    // Of the target image, in pixels.
    virtual Size<int> getTargetSize() const = 0;
    // Width and height relative to the longer side, which has scale 1.
    virtual Scale2D<float> getTargetScale() const = 0;
    virtual int getPhysicalTargetHeight() const = 0;
    // From the camera, as of the frame the target was first seen in.
    virtual int getDistanceToTarget() const = 0;
    // Between this target and `other` in this frame.
    virtual int getDistanceTo(const ImageTarget& other) const = 0;
    // Called, after the tracker's reports of a tick, with the distance (or rotation, or
    // translation), this target and the other one, when a pair of tracked targets is first seen
    // and when its value moved past the tracker's threshold. An empty function removes the
    // handler.
    virtual void setDistanceToTargetChangedHandler(std::function<void(int, ImageTarget&, ImageTarget&)> handler) = 0;
    // Degrees about x, y and z: this target's angles minus `other`'s. `rotated` measures both
    // with their rendering matrices (content y up).
    virtual Vector3 getRotationTo(const ImageTarget& other, bool rotated) const = 0;
    virtual void setRotationToTargetChangedHandler(
        std::function<void(std::array<float, 3>, ImageTarget&, ImageTarget&)> handler) = 0;
    // Where `other` stands in this target's frame, in this target's model units.
    virtual Vector3 getTranslationTo(const ImageTarget& other, bool rotated) const = 0;
    virtual void setTranslationToTargetChangedHandler(
        std::function<void(std::array<float, 3>, ImageTarget&, ImageTarget&)> handler) = 0;
    // The target's bounding box in camera-frame pixels.
    virtual Rectangle<int> getTargetAreaInCameraFrame() const = 0;
    // The same box on a surface of `surfaceSize` showing camera frames of `cameraFrameSize`
    // turned by `cameraToSurfaceAngle` degrees; `matrix` is not used.
    virtual Rectangle<int> getTargetAreaInScreenSpace(Size<int> cameraFrameSize, Size<int> surfaceSize,
                                                      const Matrix4& matrix, float cameraToSurfaceAngle) const = 0;
    // The adjusted model-view matrix turned by -90 degrees about x (content's y axis becomes
    // the model's -z axis).
    virtual Matrix4 getMatrix() const = 0;
    virtual const Matrix4& getModelMatrix() const = 0;
    virtual const Matrix4& getViewMatrix() const = 0;
    virtual CameraRenderingParameters getCameraRenderingParameters() const = 0;
    // View x model, mirrored for the front camera and turned by the camera-to-surface angle.
    virtual Matrix4 getAdjustedModelViewMatrix() const = 0;
    // 1 a cylinder target, 0 a planar one.
    virtual int getImageTargetType() const = 0;
    virtual int getCircumferenceBase() const = 0;
    virtual int getCircumferenceTop() const = 0;
};

}  // namespace ovrix::sdk
