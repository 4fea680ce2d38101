#pragma once

#include "platform/ios/camera/textures/frames/OpenGLESRenderableCameraFrame.h"
#include "platform/ios/camera/textures/frames/OpenGLESYuvYv12CameraFrameFormat.h"

namespace ovrix::universal_sdk {

// A YV12 camera image: Y in a texture of the frame's size on unit 0, U (Cb) and V (Cr) in
// textures of half its width and height (rounded down) on units 1 and 2.
class OpenGLESYuvYv12RenderableCameraFrame : public OpenGLESRenderableCameraFrame {
public:
    OpenGLESYuvYv12RenderableCameraFrame(ovrix::sdk::Size<int> frameSize, OpenGLESYuvYv12CameraFrameFormat format);
    ~OpenGLESYuvYv12RenderableCameraFrame() override;

    const OpenGLESFrameShaderSourceObject* getFrameShaderSourceObject() const override;
    // Plane 0 holds the whole image packed: Y (width x height bytes), then V, then U. V is read
    // from byte width x height, U from byte width x height + (width x height) / 4.
    // std::out_of_range (CameraFramePlaneChecks::refusal) when there is no plane, it is shorter
    // than the bytes read, or a texture's side is not positive or beyond the largest texture; the
    // textures then keep their content. An upload OpenGL ES reports failed leaves the frame not
    // updated.
    void updateFrameData(const std::vector<ovrix::sdk::CameraFramePlane>& planes) override;
    using OpenGLESRenderableCameraFrame::bind;
    // Binds Y, U and V to units 0, 1 and 2; the updated mark stays as it is.
    void bind(unsigned program) override;

private:
    const OpenGLESYuvYv12CameraFrameFormat _format;
    const unsigned _yTexture;
    const unsigned _uTexture;
    const unsigned _vTexture;
};

}  // namespace ovrix::universal_sdk
