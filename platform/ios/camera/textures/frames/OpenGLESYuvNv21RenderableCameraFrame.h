#pragma once

#include "platform/ios/camera/textures/frames/OpenGLESRenderableCameraFrame.h"
#include "platform/ios/camera/textures/frames/OpenGLESYuvNv21CameraFrameFormat.h"

namespace ovrix::universal_sdk {

// A two-plane YUV 4:2:0 camera image: luma in a texture of the frame's size on unit 0, the
// interleaved chroma pairs in one of half its width and height (rounded down) on unit 1.
class OpenGLESYuvNv21RenderableCameraFrame : public OpenGLESRenderableCameraFrame {
public:
    OpenGLESYuvNv21RenderableCameraFrame(ovrix::sdk::Size<int> frameSize, OpenGLESYuvNv21CameraFrameFormat format);
    ~OpenGLESYuvNv21RenderableCameraFrame() override;

    const OpenGLESFrameShaderSourceObject* getFrameShaderSourceObject() const override;
    // Two planes (luma, chroma) or one holding both, chroma from byte width x height on, each
    // packed without row padding. Any other number of planes, or a plane too short for its
    // samples, leaves the frame as it was (neither updated nor marked).
    void updateFrameData(const std::vector<ovrix::sdk::CameraFramePlane>& planes) override;
    using OpenGLESRenderableCameraFrame::bind;
    // Binds luma to unit 0 and chroma to unit 1; the frame is not ready again until the next
    // update.
    void bind(unsigned program) override;

private:
    const OpenGLESYuvNv21CameraFrameFormat _format;
    const unsigned _lumaTexture;
    const unsigned _chromaTexture;
};

}  // namespace ovrix::universal_sdk
