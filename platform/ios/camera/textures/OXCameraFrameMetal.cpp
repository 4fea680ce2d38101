/*
 * Creates a storage frame's two Metal textures, luma at full size and chroma at half size, and
 * wraps them in a two-plane renderable proxy for drawing. The proxy is built lazily under a mutex
 * and takes on the frame's ready flag at each conversion.
 */
#include "platform/ios/camera/textures/OXCameraFrameMetal.h"

#include "platform/ios/camera/textures/frames/MetalYuvNv21RenderableCameraFrameProxy.h"

#include <utility>

OXCameraFrameMetal::OXCameraFrameMetal(CGSize size, std::shared_ptr<MTLDevice> device)
    : _device(std::move(device)),
      _frameSize(size),
      _lumaTexture(createTextureWithSize(MTLPixelFormatR8Unorm, size)),
      _chromaTexture(createTextureWithSize(MTLPixelFormatRG8Unorm, CGSize{size.width * 0.5, size.height * 0.5})) {}

OXCameraFrameMetal::~OXCameraFrameMetal() = default;

std::shared_ptr<MTLTexture> OXCameraFrameMetal::createTextureWithSize(MTLPixelFormat format, CGSize size) const {
    // The negated comparisons also reject NaN sides; a frame side of 1 gives a 0.5 chroma side, so
    // that texture is not made.
    if (!_device || !(size.width >= 1) || !(size.height >= 1) || size.width > 1e9 || size.height > 1e9) {
        return nullptr;
    }
    return _device->newTextureWithDescriptor(MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(
        format, static_cast<unsigned long>(size.width), static_cast<unsigned long>(size.height), false));
}

std::shared_ptr<ovrix::common_code::RenderableCameraFrame> OXCameraFrameMetal::convertToRenderableCameraFrame() {
    const std::lock_guard<std::mutex> lock(_proxyMutex);
    // A proxy that another owner still holds is replaced by a new one; a kept proxy nobody else
    // holds is reused.
    if (!_proxy || _proxy.use_count() > 1) {
        const ovrix::sdk::Size<int> size{static_cast<int>(_frameSize.width), static_cast<int>(_frameSize.height)};
        _proxy = std::make_shared<ovrix::apple::MetalYuvNv21RenderableCameraFrameProxy>(size, _lumaTexture,
                                                                                       _chromaTexture);
    }
    // Set on every call, so a reused proxy's updated flag always matches the frame's current ready
    // flag.
    _proxy->setUpdated(_ready);
    return _proxy;
}
