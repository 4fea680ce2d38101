/*
 * Helpers the Metal frame classes share: making a one-level 2D texture, replacing a texture's
 * whole contents from row-strided bytes, and turning a possibly null encoder pointer into a
 * reference or an exception.
 */
#include "platform/ios/camera/textures/frames/MetalRenderableCameraFrame.h"

#include <stdexcept>

namespace ovrix::apple {

void MetalRenderableCameraFrame::bind() {
    throw std::logic_error("This method should not be called for MetalCameraFrames.");
}

std::shared_ptr<MTLTexture> MetalRenderableCameraFrame::createTexture(const std::shared_ptr<MTLDevice>& device,
                                                                      MTLPixelFormat format, int width, int height) {
    // No device or a side that is not positive gives a null texture, which callers check before
    // any upload.
    if (!device || width <= 0 || height <= 0) {
        return nullptr;
    }
    return device->newTextureWithDescriptor(MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(
        format, static_cast<unsigned long>(width), static_cast<unsigned long>(height), false));
}

void MetalRenderableCameraFrame::replaceTexture(MTLTexture& texture, const void* bytes, unsigned long bytesPerRow) {
    // The region is always level 0 at the full width and height, so `bytes` must reach height
    // rows, each `bytesPerRow` apart.
    texture.replaceRegion(MTLRegionMake2D(0, 0, texture.width(), texture.height()), 0, bytes, bytesPerRow);
}

MTLRenderCommandEncoder& MetalRenderableCameraFrame::encoderOf(
    const std::shared_ptr<MTLRenderCommandEncoder>& encoder) {
    if (!encoder) {
        throw std::invalid_argument("A Metal camera frame binds to a render command encoder, and none was given.");
    }
    return *encoder;
}

}  // namespace ovrix::apple
