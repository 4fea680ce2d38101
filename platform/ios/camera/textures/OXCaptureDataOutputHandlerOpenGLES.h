#pragma once

#include "platform/compat/corevideo/CVOpenGLESTextureCache.h"
#include "platform/compat/eagl/EAGL.h"
#include "platform/ios/camera/capture/OXCaptureDataOutputHandler.h"
#include "platform/ios/camera/textures/OXCaptureDataOutputHandlerOpenGLESDelegate.h"

#include <cstdint>
#include <memory>

// Turns each sample's two planes into OpenGL ES textures of the camera context through a Core
// Video texture cache and hands them, with the frame id, to its owner's block; the textures go
// back to the cache right after. Its owner (the OpenGL ES video camera system) calls it under its
// own lock with the camera context current.
class OXCaptureDataOutputHandlerOpenGLES : public OXCaptureDataOutputHandler {
public:
    static std::shared_ptr<OXCaptureDataOutputHandlerOpenGLES> initWithDelegate(
        const std::shared_ptr<OXCaptureDataOutputHandlerOpenGLESDelegate>& delegate);

    // Takes the context and block from the delegate and makes the texture cache; the texture
    // formats follow the context's API. Without a cache every sample is dropped.
    void setupDataOutputTextureCache() override;
    void destroyDataOutputTextureCache() override;
    // processImageBuffer:withFrameId: (the buffer locked for reading)
    void processImageBuffer(const CVPixelBufferRef& imageBuffer, std::int64_t frameId) override;
    void setupOpenGLESResources() { setupDataOutputTextureCache(); }
    void releaseOpenGLESResources() { destroyDataOutputTextureCache(); }

    unsigned internalLumaFormat() const { return _internalLumaFormat; }
    unsigned lumaFormat() const { return _lumaFormat; }
    unsigned internalChromaFormat() const { return _internalChromaFormat; }
    unsigned chromaFormat() const { return _chromaFormat; }
    std::shared_ptr<EAGLContext> eaglCameraContext() const { return _eaglCameraContext.lock(); }
    const CVOpenGLESTextureCacheRef& textureCache() const { return _textureCache; }

private:
    explicit OXCaptureDataOutputHandlerOpenGLES(const std::shared_ptr<OXCaptureDataOutputHandlerOpenGLESDelegate>& delegate)
        : _delegate(delegate) {}

    const std::weak_ptr<OXCaptureDataOutputHandlerOpenGLESDelegate> _delegate;
    CVOpenGLESTextureCacheRef _textureCache;
    unsigned _internalLumaFormat = 0;
    unsigned _lumaFormat = 0;
    unsigned _internalChromaFormat = 0;
    unsigned _chromaFormat = 0;
    std::weak_ptr<EAGLContext> _eaglCameraContext;
    OXCaptureDataOutputHandlerOpenGLESBlock _dataHandler;
};
