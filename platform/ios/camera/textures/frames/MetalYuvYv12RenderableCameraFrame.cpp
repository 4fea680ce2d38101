/*
 * Fills and binds a YV12 frame from one contiguous plane: a full-size Y block, then a quarter-size
 * V block, then a quarter-size U block, each uploaded to its own R8Unorm texture. updateFrameData
 * computes the block offsets, checks that plane 0 is long enough and replaces each texture from
 * its block. bind sets Y, U and V at fragment indices 0, 1 and 2 and clears the updated flag.
 */
#include "platform/ios/camera/textures/frames/MetalYuvYv12RenderableCameraFrame.h"

#include "platform/ios/camera/textures/frames/CameraFramePlaneChecks.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace ovrix::apple {

using universal_sdk::CameraFramePlaneChecks;

MetalYuvYv12RenderableCameraFrame::MetalYuvYv12RenderableCameraFrame(ovrix::sdk::Size<int> frameSize,
                                                                     const std::shared_ptr<MTLDevice>& device)
    : MetalRenderableCameraFrame(frameSize),
      _yTexture(createTexture(device, MTLPixelFormatR8Unorm, frameSize.width, frameSize.height)),
      _uTexture(createTexture(device, MTLPixelFormatR8Unorm, frameSize.width / 2, frameSize.height / 2)),
      _vTexture(createTexture(device, MTLPixelFormatR8Unorm, frameSize.width / 2, frameSize.height / 2)) {}

const MetalFrameShaderSourceObject* MetalYuvYv12RenderableCameraFrame::getFrameShaderSourceObject() const {
    static const MetalFrameShaderSourceObject source("OXVertexCameraRenderer", "OXFragmentCameraRendererYuvYV12");
    return &source;
}

void MetalYuvYv12RenderableCameraFrame::updateFrameData(const std::vector<ovrix::sdk::CameraFramePlane>& planes) {
    const std::uint64_t yBytes = CameraFramePlaneChecks::bytesOf(width(), height());
    const std::uint64_t chromaBytes = CameraFramePlaneChecks::bytesOf(width() / 2, height() / 2);
    // V follows Y and U follows V. For 640 x 480, yBytes is 307,200, V starts at 307,200, U at
    // 384,000, and chroma blocks are 76,800 bytes, so plane 0 must hold 460,800 bytes.
    const std::uint64_t vOffset = yBytes;
    const std::uint64_t uOffset = yBytes + yBytes / 4;
    const std::uint64_t bytes = std::max(yBytes, std::max(vOffset, uOffset) + chromaBytes);
    // The check throws before the null-texture return, so a short plane is reported even on a
    // frame without textures.
    if (planes.empty() || !CameraFramePlaneChecks::holds(planes[0], bytes)) {
        throw std::out_of_range(CameraFramePlaneChecks::planeMissingText("YV12 camera frame", planes, 0, bytes));
    }
    if (!_yTexture || !_uTexture || !_vTexture) {
        return;
    }
    const auto* data = static_cast<const unsigned char*>(planes[0].getData());
    // Rows are read packed: Y rows width bytes apart and chroma rows width / 2 apart, as the size
    // check assumes.
    const auto chromaRowBytes = static_cast<unsigned long>(width() / 2);
    replaceTexture(*_yTexture, data, static_cast<unsigned long>(width()));
    replaceTexture(*_uTexture, data + uOffset, chromaRowBytes);
    replaceTexture(*_vTexture, data + vOffset, chromaRowBytes);
    setUpdated(true);
}

void MetalYuvYv12RenderableCameraFrame::bind(const std::shared_ptr<MTLRenderCommandEncoder>& encoder) {
    MTLRenderCommandEncoder& target = encoderOf(encoder);
    target.setFragmentTexture(_yTexture, 0);
    target.setFragmentTexture(_uTexture, 1);
    target.setFragmentTexture(_vTexture, 2);
    setUpdated(false);
}

}  // namespace ovrix::apple
