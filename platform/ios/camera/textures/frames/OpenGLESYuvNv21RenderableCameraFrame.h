#pragma once

#include "platform/ios/camera/textures/frames/CameraFrameTextureRows.h"
#include "platform/ios/camera/textures/frames/OpenGLESRenderableCameraFrame.h"
#include "platform/ios/camera/textures/frames/OpenGLESYuvNv21CameraFrameFormat.h"

namespace ovrix::universal_sdk {

// A two-plane YUV 4:2:0 camera image: luma in a texture of the frame's size on unit 0, the
// interleaved chroma pairs in one of half its width and height (rounded up, so that the last
// column and row of an odd size have their chroma) on unit 1.
class OpenGLESYuvNv21RenderableCameraFrame : public OpenGLESRenderableCameraFrame {
public:
    OpenGLESYuvNv21RenderableCameraFrame(ovrix::sdk::Size<int> frameSize, OpenGLESYuvNv21CameraFrameFormat format);
    ~OpenGLESYuvNv21RenderableCameraFrame() override;

    const OpenGLESFrameShaderSourceObject* getFrameShaderSourceObject() const override;
    // Two planes (luma, chroma) or one holding both, the chroma rows right after the luma rows;
    // samples and rows lie where the shared plane layout finds them, stated strides honoured
    // (CameraFramePlaneChecks::twoPlaneLayoutsOf). Any other number of planes, a plane too short
    // for its samples, or a side that is not positive or beyond the largest texture, leaves the
    // frame as it was (neither updated nor marked); an upload OpenGL ES reports failed leaves it
    // not updated.
    void updateFrameData(const std::vector<ovrix::sdk::CameraFramePlane>& planes) override;
    using OpenGLESRenderableCameraFrame::bind;
    // Binds luma to unit 0 and chroma to unit 1; the frame is not ready again until the next
    // update.
    void bind(unsigned program) override;

private:
    const OpenGLESYuvNv21CameraFrameFormat _format;
    const unsigned _lumaTexture;
    const unsigned _chromaTexture;
    CameraFrameTextureRows _lumaRows;
    CameraFrameTextureRows _chromaRows;
};

}  // namespace ovrix::universal_sdk
