/*
 * Fills and binds an RGB or RGBA camera frame held in one RGBA8Unorm Metal texture. Construction
 * makes the texture and, for three-byte RGB only, a shared staging buffer of width x height x 4
 * bytes. updateFrameData checks plane 0, then either hands the RGBA rows straight to the texture
 * or first expands each RGB pixel to four bytes in the staging buffer. bind sets the texture at
 * fragment index 0 and clears the updated flag.
 */
#include "platform/ios/camera/textures/frames/MetalRgbRenderableCameraFrame.h"

#include "platform/ios/camera/textures/frames/CameraFramePlaneChecks.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace ovrix::apple {

using universal_sdk::CameraFramePlaneChecks;

namespace {

// No buffer with alpha, because those rows go in directly, and none without a device or when
// bytesOf gives 0 for a side that is not positive; the width is widened to 64 bits before being
// multiplied by 4.
std::shared_ptr<MTLBuffer> stagingBufferOf(ovrix::sdk::Size<int> size, bool alpha,
                                           const std::shared_ptr<MTLDevice>& device) {
    const std::uint64_t bytes = CameraFramePlaneChecks::bytesOf(static_cast<std::int64_t>(size.width) * 4, size.height);
    return alpha || !device || bytes == 0 ? nullptr : device->newBufferWithLength(bytes, MTLResourceStorageModeShared);
}

}  // namespace

MetalRgbRenderableCameraFrame::MetalRgbRenderableCameraFrame(ovrix::sdk::Size<int> frameSize, bool alpha,
                                                             const std::shared_ptr<MTLDevice>& device)
    : MetalRenderableCameraFrame(frameSize),
      _alpha(alpha),
      _texture(createTexture(device, MTLPixelFormatRGBA8Unorm, frameSize.width, frameSize.height)),
      _stagingBuffer(stagingBufferOf(frameSize, alpha, device)) {}

const MetalFrameShaderSourceObject* MetalRgbRenderableCameraFrame::getFrameShaderSourceObject() const {
    static const MetalFrameShaderSourceObject source("OXVertexCameraRenderer", "OXFragmentCameraRendererRgb");
    return &source;
}

void MetalRgbRenderableCameraFrame::updateFrameData(const std::vector<ovrix::sdk::CameraFramePlane>& planes) {
    const ovrix::sdk::ColorSpace colorSpace = _alpha ? ovrix::sdk::ColorSpace::Rgba : ovrix::sdk::ColorSpace::Rgb;
    // The check runs before the null-resource return, so a bad plane list throws even on a frame
    // whose texture could not be made.
    const std::string refused = CameraFramePlaneChecks::refusal(colorSpace, getFrameSize(), planes, 0);
    if (!refused.empty()) {
        throw std::out_of_range(refused);
    }
    // A missing texture, or a missing staging buffer in RGB mode, skips the upload silently and
    // the frame stays not updated.
    if (!_texture || (!_alpha && !_stagingBuffer)) {
        return;
    }
    using Layout = common_code::CameraFramePlaneLayout;
    const Layout::Shape shape = Layout::shapeOf(colorSpace, 0, static_cast<std::uint64_t>(width()),
                                                static_cast<std::uint64_t>(height()));
    const Layout layout(planes[0], shape);
    if (_alpha) {
        const universal_sdk::CameraFrameTextureRows::Rows rows = _rows.rowsOf(layout, shape, true);
        replaceTexture(*_texture, rows.data, static_cast<unsigned long>(rows.rowStride));
        setUpdated(true);
        return;
    }
    // Each RGB sample becomes a four-byte texel with alpha 255. Source rows and samples are found
    // through the layout's row() and sampleStride(), so stated strides and padding are followed,
    // while texels are written packed; a width of 2 gives texel rows of 8 bytes.
    auto* texels = static_cast<unsigned char*>(_stagingBuffer->contents());
    for (std::uint64_t y = 0; y < shape.rows; ++y) {
        const std::uint8_t* rgb = layout.row(y);
        for (std::uint64_t x = 0; x < shape.samples; ++x, rgb += layout.sampleStride(), texels += 4) {
            texels[0] = rgb[0];
            texels[1] = rgb[1];
            texels[2] = rgb[2];
            texels[3] = 255;
        }
    }
    // The row stride matches the packed staging rows written above.
    replaceTexture(*_texture, _stagingBuffer->contents(), 4ul * static_cast<unsigned long>(width()));
    setUpdated(true);
}

// Clearing the flag after binding makes the frame count as updated only until its first bind after
// each fill.
void MetalRgbRenderableCameraFrame::bind(const std::shared_ptr<MTLRenderCommandEncoder>& encoder) {
    encoderOf(encoder).setFragmentTexture(_texture, 0);
    setUpdated(false);
}

}  // namespace ovrix::apple
