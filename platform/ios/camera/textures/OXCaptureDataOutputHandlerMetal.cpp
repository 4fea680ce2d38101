/*
 * Turns each two-plane camera buffer into a luma and a chroma Metal texture and hands both to the
 * owner's block. setupDataOutputTextureCache must run first: until it supplies a device and a
 * block, every sample is dropped. The two textures are kept from sample to sample and made again
 * only when a plane size changes. So the block receives the same objects each time, and the next
 * sample overwrites their contents.
 */
#include "platform/ios/camera/textures/OXCaptureDataOutputHandlerMetal.h"

#include "platform/compat/foundation/message.h"
#include "platform/compat/metal/MTLTextureDescriptor.h"

std::shared_ptr<OXCaptureDataOutputHandlerMetal> OXCaptureDataOutputHandlerMetal::initWithDelegate(
    const std::shared_ptr<OXCaptureDataOutputHandlerMetalDelegate>& delegate) {
    // Built with new because the constructor is private, which std::make_shared cannot reach.
    return std::shared_ptr<OXCaptureDataOutputHandlerMetal>(new OXCaptureDataOutputHandlerMetal(delegate));
}

void OXCaptureDataOutputHandlerMetal::setupDataOutputTextureCache() {
    _device = ovrix::compat::message(
        _delegate, [this](OXCaptureDataOutputHandlerMetalDelegate& d) { return d.metalDeviceForCaptureDataOutputHandler(this); });
    _dataHandler = ovrix::compat::message(_delegate, [this](OXCaptureDataOutputHandlerMetalDelegate& d) {
        return d.metalCaptureDataOutputHandlerForCaptureDataOutputHandler(this);
    });
}

void OXCaptureDataOutputHandlerMetal::destroyDataOutputTextureCache() {
    _device.reset();
    _dataHandler = nullptr;
    _lumaTexture.reset();
    _chromaTexture.reset();
}

bool OXCaptureDataOutputHandlerMetal::prepareTextures(std::size_t lumaWidth, std::size_t lumaHeight,
                                                      std::size_t chromaWidth, std::size_t chromaHeight) {
    // R8 holds one byte per luma pixel; RG8 below holds the two interleaved bytes of each chroma
    // pixel.
    if (!_lumaTexture || _lumaTexture->width() != lumaWidth || _lumaTexture->height() != lumaHeight) {
        _lumaTexture = _device->newTextureWithDescriptor(
            MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatR8Unorm, lumaWidth, lumaHeight, false));
    }
    if (!_chromaTexture || _chromaTexture->width() != chromaWidth || _chromaTexture->height() != chromaHeight) {
        _chromaTexture = _device->newTextureWithDescriptor(MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(
            MTLPixelFormatRG8Unorm, chromaWidth, chromaHeight, false));
    }
    return _lumaTexture && _chromaTexture;
}

void OXCaptureDataOutputHandlerMetal::processImageBuffer(const CVPixelBufferRef& imageBuffer, std::int64_t frameId) {
    if (!_device || !_dataHandler || CVPixelBufferGetPlaneCount(imageBuffer) != 2) {
        return;
    }
    const std::size_t lumaWidth = CVPixelBufferGetWidthOfPlane(imageBuffer, 0);
    const std::size_t lumaHeight = CVPixelBufferGetHeightOfPlane(imageBuffer, 0);
    const std::size_t chromaWidth = CVPixelBufferGetWidthOfPlane(imageBuffer, 1);
    const std::size_t chromaHeight = CVPixelBufferGetHeightOfPlane(imageBuffer, 1);
    const void* luma = CVPixelBufferGetBaseAddressOfPlane(imageBuffer, 0);
    const void* chroma = CVPixelBufferGetBaseAddressOfPlane(imageBuffer, 1);
    // Zero-sized planes are rejected before any texture is made for them.
    if (!luma || !chroma || lumaWidth == 0 || lumaHeight == 0 || chromaWidth == 0 || chromaHeight == 0 ||
        !prepareTextures(lumaWidth, lumaHeight, chromaWidth, chromaHeight)) {
        return;
    }
    // The plane's bytes per row is passed as the stride, since rows can be padded beyond width
    // times bytes per pixel; only mip level 0 is written.
    _lumaTexture->replaceRegion(MTLRegionMake2D(0, 0, lumaWidth, lumaHeight), 0, luma,
                                CVPixelBufferGetBytesPerRowOfPlane(imageBuffer, 0));
    _chromaTexture->replaceRegion(MTLRegionMake2D(0, 0, chromaWidth, chromaHeight), 0, chroma,
                                  CVPixelBufferGetBytesPerRowOfPlane(imageBuffer, 1));
    // Called synchronously, while the caller's lock and the buffer's lock are still held.
    _dataHandler(frameId, _lumaTexture, _chromaTexture);
}
