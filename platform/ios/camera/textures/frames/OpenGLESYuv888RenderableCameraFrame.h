#pragma once

#include "platform/ios/camera/textures/frames/OpenGLESRenderableCameraFrame.h"
#include "platform/ios/camera/textures/frames/OpenGLESYuv888CameraFrameFormat.h"

#include <vector>

namespace ovrix::universal_sdk {

// A three-plane YUV 4:2:0 camera image whose planes keep their row padding and chroma pixel
// stride (as camera planes often come): each texture holds its plane's bytes, row stride wide, on
// units 0 (Y), 1 (U) and 2 (V); the shader finds the samples from the strides the frame keeps.
class OpenGLESYuv888RenderableCameraFrame : public OpenGLESRenderableCameraFrame {
public:
    OpenGLESYuv888RenderableCameraFrame(ovrix::sdk::Size<int> frameSize, OpenGLESYuv888CameraFrameFormat format);
    ~OpenGLESYuv888RenderableCameraFrame() override;

    const OpenGLESFrameShaderSourceObject* getFrameShaderSourceObject() const override;
    // Planes Y, U, V; the luma row stride is plane 0's, the chroma row and pixel strides plane 1's
    // (plane 2 is read with them too). Each texture is given new storage: Y luma-row-stride x
    // height, U and V chroma-row-stride x height / 2. A plane may end right after its last sample
    // (interleaved chroma planes end a byte early): it is then read through a copy padded with
    // zeros, kept between updates. std::out_of_range, with the textures and strides as they were,
    // for fewer than three planes, a stride that is not positive, too small for a row's samples or
    // wider than a texture can be, a side that is not positive, a height (or half height) beyond
    // the largest texture or of no chroma row, or a plane that lacks one of the samples read. An
    // upload OpenGL ES reports failed leaves the frame not updated.
    void updateFrameData(const std::vector<ovrix::sdk::CameraFramePlane>& planes) override;
    using OpenGLESRenderableCameraFrame::bind;
    // Binds Y, U and V to units 0, 1 and 2 and sets the program's uniforms "frameWidth",
    // "luminanceRowStride", "chromaPixelStride" and "chromaRowStride"; the updated mark stays.
    void bind(unsigned program) override;

private:
    // The bytes of an upload of `uploadBytes` from `plane`: the plane's own when it holds them,
    // else its copy padded with zeros in `padded`.
    const void* uploadSource(const ovrix::sdk::CameraFramePlane& plane, std::uint64_t uploadBytes,
                             std::vector<unsigned char>& padded);

    const OpenGLESYuv888CameraFrameFormat _format;
    const unsigned _yTexture;
    const unsigned _uTexture;
    const unsigned _vTexture;
    int _luminanceRowStride = 0;
    int _chromaRowStride = 0;
    int _chromaPixelStride = 0;
    std::vector<unsigned char> _paddedY;
    std::vector<unsigned char> _paddedU;
    std::vector<unsigned char> _paddedV;
};

}  // namespace ovrix::universal_sdk
