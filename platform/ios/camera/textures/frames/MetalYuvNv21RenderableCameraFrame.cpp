#include "platform/ios/camera/textures/frames/MetalYuvNv21RenderableCameraFrame.h"

#include "platform/ios/camera/textures/frames/CameraFramePlaneChecks.h"

#include <cstdint>

namespace ovrix::apple {

using universal_sdk::CameraFramePlaneChecks;

MetalYuvNv21RenderableCameraFrame::MetalYuvNv21RenderableCameraFrame(ovrix::sdk::Size<int> frameSize,
                                                                     const std::shared_ptr<MTLDevice>& device)
    : MetalRenderableCameraFrame(frameSize),
      _lumaTexture(createTexture(device, MTLPixelFormatR8Unorm, frameSize.width, frameSize.height)),
      _chromaTexture(createTexture(device, MTLPixelFormatRG8Unorm, frameSize.width / 2, frameSize.height / 2)) {}

const MetalFrameShaderSourceObject* MetalYuvNv21RenderableCameraFrame::getFrameShaderSourceObject() const {
    static const MetalFrameShaderSourceObject source("OXVertexCameraRenderer", "OXFragmentCameraRendererYuvNV21");
    return &source;
}

void MetalYuvNv21RenderableCameraFrame::updateFrameData(const std::vector<ovrix::sdk::CameraFramePlane>& planes) {
    if (planes.empty() || planes.size() > 2 || !_lumaTexture || !_chromaTexture) {
        return;
    }
    const std::uint64_t lumaBytes = CameraFramePlaneChecks::bytesOf(width(), height());
    // Rows of w/2 two-byte pixels, w bytes apart: the last row needs only its own pixels.
    const std::uint64_t chromaRows = static_cast<std::uint64_t>(height() / 2);
    const std::uint64_t chromaBytes =
        (chromaRows - 1) * static_cast<std::uint64_t>(width()) + static_cast<std::uint64_t>(width() / 2) * 2;
    const void* chroma = nullptr;
    if (planes.size() == 2) {
        if (!CameraFramePlaneChecks::holds(planes[0], lumaBytes) ||
            !CameraFramePlaneChecks::holds(planes[1], chromaBytes)) {
            return;
        }
        chroma = planes[1].getData();
    } else {
        if (!CameraFramePlaneChecks::holds(planes[0], lumaBytes + chromaBytes)) {
            return;
        }
        chroma = static_cast<const unsigned char*>(planes[0].getData()) + lumaBytes;
    }
    replaceTexture(*_lumaTexture, planes[0].getData(), static_cast<unsigned long>(width()));
    replaceTexture(*_chromaTexture, chroma, static_cast<unsigned long>(width()));
    setUpdated(true);
}

void MetalYuvNv21RenderableCameraFrame::bind(const std::shared_ptr<MTLRenderCommandEncoder>& encoder) {
    MTLRenderCommandEncoder& target = encoderOf(encoder);
    target.setFragmentTexture(_lumaTexture, 0);
    target.setFragmentTexture(_chromaTexture, 1);
    setUpdated(false);
}

}  // namespace ovrix::apple
