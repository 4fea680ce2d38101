#pragma once

#include "common/camera/RenderableCameraFrame.h"
#include "platform/compat/coregraphics/CGGeometry.h"
#include "platform/compat/eagl/EAGL.h"
#include "platform/ios/camera/textures/OXCameraFrame.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace ovrix::universal_sdk {
class OpenGLESYuvNv21RenderableCameraFrameProxy;
}  // namespace ovrix::universal_sdk

// One OpenGL ES frame of the storage: a luma and a chroma texture, both of the full frame size
// (GL_RED and GL_RG with one-component textures, GL_RGB otherwise), drawn into through a
// framebuffer (its own or the storage's shared one). Made and written in the camera context, read
// in the rendering context of the same share group. Has data once it was bound for a copy.
class OXCameraFrameOpenGLES : public OXCameraFrame {
public:
    // initWithSize:createOwnFramebuffer:useOneComponentTextures:usingEAGLContext: (the context
    // current on the calling thread).
    OXCameraFrameOpenGLES(CGSize size, bool createOwnFramebuffer, bool useOneComponentTextures,
                          const std::shared_ptr<EAGLContext>& context);
    ~OXCameraFrameOpenGLES() override;

    // Binds the own framebuffer if any and attaches the luma (0) or chroma (1) texture as its
    // colour attachment; `forActiveRenderOperation` becomes wasBound.
    void bindTexture(int textureType, bool forActiveRenderOperation);
    // Deletes the textures (and an own framebuffer); no data afterwards.
    void releaseTexture();
    bool hasData() const { return _wasBound; }

    unsigned lumaTexture() const { return _textures[0]; }
    unsigned chromaTexture() const { return _textures[1]; }
    unsigned framebuffer() const { return _framebuffer; }
    CGSize frameSize() const { return _frameSize; }
    unsigned lumaFormat() const { return _lumaFormat; }
    unsigned chromaFormat() const { return _chromaFormat; }
    bool shouldUseOneComponentTextures() const { return _shouldUseOneComponentTextures; }

    // When the frame has data, a two-plane proxy over its textures, updated; else nil. The frame
    // keeps the proxy and hands the same one out again once nobody else holds it.
    std::shared_ptr<ovrix::common_code::RenderableCameraFrame> convertToRenderableCameraFrame();

private:
    void createTextureWithSize(CGSize size, bool ownFramebuffer);
    void prepareTextureTarget(unsigned texture, CGSize size, int textureType);
    void deleteFramebufferAndTargetTexture();

    const CGSize _frameSize;
    const bool _shouldCreateOwnFramebuffer;
    const bool _shouldUseOneComponentTextures;
    const unsigned _lumaFormat;
    const unsigned _chromaFormat;
    unsigned _framebuffer = 0;
    unsigned _textures[2] = {0, 0};
    std::atomic<bool> _wasBound{false};
    std::mutex _proxyMutex;
    std::shared_ptr<ovrix::universal_sdk::OpenGLESYuvNv21RenderableCameraFrameProxy> _proxy;
};
