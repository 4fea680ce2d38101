#include "platform/ios/camera/textures/frames/MetalRgbRenderableCameraFrame.h"

#include "platform/ios/camera/textures/frames/CameraFramePlaneChecks.h"

#include <cstdint>
#include <stdexcept>

namespace ovrix::apple {

using universal_sdk::CameraFramePlaneChecks;

namespace {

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
    const std::uint64_t pixels = CameraFramePlaneChecks::bytesOf(width(), height());
    const std::uint64_t bytes = pixels * (_alpha ? 4 : 3);
    if (planes.empty() || !CameraFramePlaneChecks::holds(planes[0], bytes)) {
        throw std::out_of_range(CameraFramePlaneChecks::planeMissingText("RGB camera frame", planes, 0, bytes));
    }
    if (!_texture || (!_alpha && !_stagingBuffer)) {
        return;
    }
    const void* source = planes[0].getData();
    if (!_alpha) {
        const auto* rgb = static_cast<const unsigned char*>(source);
        auto* texels = static_cast<unsigned char*>(_stagingBuffer->contents());
        for (std::uint64_t i = 0; i < pixels; ++i) {
            texels[4 * i] = rgb[3 * i];
            texels[4 * i + 1] = rgb[3 * i + 1];
            texels[4 * i + 2] = rgb[3 * i + 2];
            texels[4 * i + 3] = 255;
        }
        source = texels;
    }
    replaceTexture(*_texture, source, 4ul * static_cast<unsigned long>(width()));
    setUpdated(true);
}

void MetalRgbRenderableCameraFrame::bind(const std::shared_ptr<MTLRenderCommandEncoder>& encoder) {
    encoderOf(encoder).setFragmentTexture(_texture, 0);
    setUpdated(false);
}

}  // namespace ovrix::apple
