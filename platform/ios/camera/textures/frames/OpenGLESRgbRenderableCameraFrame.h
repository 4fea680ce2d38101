#pragma once

#include "platform/ios/camera/textures/frames/OpenGLESRenderableCameraFrame.h"

namespace ovrix::universal_sdk {

// An RGB or RGBA camera image in one texture of the frame's size, on unit 0. Filled from one
// plane of packed pixels (3 or 4 bytes each, red first).
class OpenGLESRgbRenderableCameraFrame : public OpenGLESRenderableCameraFrame {
public:
    OpenGLESRgbRenderableCameraFrame(ovrix::sdk::Size<int> frameSize, bool alpha);
    ~OpenGLESRgbRenderableCameraFrame() override;

    const OpenGLESFrameShaderSourceObject* getFrameShaderSourceObject() const override;
    // Plane 0 replaces the texture. std::out_of_range when there is no plane or it holds fewer
    // than width x height pixels; the texture then keeps its content.
    void updateFrameData(const std::vector<ovrix::sdk::CameraFramePlane>& planes) override;
    using OpenGLESRenderableCameraFrame::bind;
    // Binds the texture to unit 0; the frame is not ready again until the next update.
    void bind(unsigned program) override;

private:
    const unsigned _format;
    const unsigned _texture;
};

}  // namespace ovrix::universal_sdk
