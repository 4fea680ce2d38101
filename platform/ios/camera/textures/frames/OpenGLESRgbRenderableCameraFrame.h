#pragma once

#include "platform/ios/camera/textures/frames/CameraFrameTextureRows.h"
#include "platform/ios/camera/textures/frames/OpenGLESRenderableCameraFrame.h"

namespace ovrix::universal_sdk {

// An RGB or RGBA camera image in one texture of the frame's size, on unit 0. Filled from one
// plane of pixels (3 or 4 bytes each, red first) that lie where the shared plane layout finds
// them, stated strides honoured.
class OpenGLESRgbRenderableCameraFrame : public OpenGLESRenderableCameraFrame {
public:
    OpenGLESRgbRenderableCameraFrame(ovrix::sdk::Size<int> frameSize, bool alpha);
    ~OpenGLESRgbRenderableCameraFrame() override;

    const OpenGLESFrameShaderSourceObject* getFrameShaderSourceObject() const override;
    // Plane 0 replaces the texture. std::out_of_range (CameraFramePlaneChecks::refusal) when there
    // is no plane, it lacks a pixel, or a side is not positive or beyond the largest texture; the
    // texture then keeps its content. An upload OpenGL ES reports failed leaves the frame not
    // updated.
    void updateFrameData(const std::vector<ovrix::sdk::CameraFramePlane>& planes) override;
    using OpenGLESRenderableCameraFrame::bind;
    // Binds the texture to unit 0; the frame is not ready again until the next update.
    void bind(unsigned program) override;

private:
    const unsigned _format;
    const unsigned _texture;
    CameraFrameTextureRows _rows;
};

}  // namespace ovrix::universal_sdk
