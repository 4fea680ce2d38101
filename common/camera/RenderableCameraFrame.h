#pragma once

#include "common/camera/CameraFramePlane.h"
#include "common/core/Size.h"

#include <vector>

namespace ovrix::universal_sdk {
// The static description of the GPU program that draws one kind of frame; defined by the
// rendering layer.
class FrameShaderSourceObject;
}  // namespace ovrix::universal_sdk

namespace ovrix::common_code {

// The GPU-side form of one camera frame: textures that a renderer binds to draw the camera
// image. A converter creates one per frame to draw, fills it from a managed frame's requested
// planes and marks it updated; renderers draw only frames that are ready for use. Created,
// filled and bound on the rendering thread.
class RenderableCameraFrame {
public:
    RenderableCameraFrame() = default;
    explicit RenderableCameraFrame(ovrix::sdk::Size<int> frameSize) : _frameSize(frameSize) {}
    virtual ~RenderableCameraFrame() = default;
    RenderableCameraFrame(const RenderableCameraFrame&) = delete;
    RenderableCameraFrame& operator=(const RenderableCameraFrame&) = delete;

    // The program that draws this kind of frame; one static instance per frame class.
    virtual const universal_sdk::FrameShaderSourceObject* getFrameShaderSourceObject() const = 0;
    // Uploads the planes into the frame's textures.
    virtual void updateFrameData(const std::vector<ovrix::sdk::CameraFramePlane>& planes) = 0;
    // Binds the textures for drawing.
    virtual void bind() = 0;
    virtual void setUpdated(bool updated) { _updated = updated; }
    virtual bool readyForUse() { return _updated; }

    ovrix::sdk::Size<int> getFrameSize() const { return _frameSize; }

private:
    ovrix::sdk::Size<int> _frameSize;
    bool _updated = false;
};

}  // namespace ovrix::common_code
