#pragma once

#include "platform/compat/metal/MTLDevice.h"
#include "platform/compat/metal/MTLTexture.h"
#include "platform/ios/camera/capture/OXCaptureDataOutputHandler.h"
#include "platform/ios/camera/textures/OXCaptureDataOutputHandlerMetalDelegate.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// Uploads each sample's two planes into an R8 luma and a half-size RG8 chroma texture of the
// delegate's device (kept from sample to sample, made again when the size changes) and hands
// them, with the frame id, to its owner's block. Its owner (the Metal video camera system) calls
// it under its own lock.
class OXCaptureDataOutputHandlerMetal : public OXCaptureDataOutputHandler {
public:
    static std::shared_ptr<OXCaptureDataOutputHandlerMetal> initWithDelegate(
        const std::shared_ptr<OXCaptureDataOutputHandlerMetalDelegate>& delegate);

    // Takes the device and the block from the delegate.
    void setupDataOutputTextureCache() override;
    // Drops the device, the block and the textures.
    void destroyDataOutputTextureCache() override;
    // processImageBuffer:withFrameId: (the buffer locked for reading). A buffer without two planes
    // of 4:2:0, or unlocked, is dropped.
    void processImageBuffer(const CVPixelBufferRef& imageBuffer, std::int64_t frameId) override;

    const std::shared_ptr<MTLDevice>& device() const { return _device; }
    const std::shared_ptr<MTLTexture>& lumaTexture() const { return _lumaTexture; }
    const std::shared_ptr<MTLTexture>& chromaTexture() const { return _chromaTexture; }

private:
    explicit OXCaptureDataOutputHandlerMetal(const std::shared_ptr<OXCaptureDataOutputHandlerMetalDelegate>& delegate)
        : _delegate(delegate) {}

    // Textures of the planes' sizes; false when the device makes none.
    bool prepareTextures(std::size_t lumaWidth, std::size_t lumaHeight, std::size_t chromaWidth, std::size_t chromaHeight);

    const std::weak_ptr<OXCaptureDataOutputHandlerMetalDelegate> _delegate;
    std::shared_ptr<MTLDevice> _device;
    OXCaptureDataOutputHandlerMetalBlock _dataHandler;
    std::shared_ptr<MTLTexture> _lumaTexture;
    std::shared_ptr<MTLTexture> _chromaTexture;
};
