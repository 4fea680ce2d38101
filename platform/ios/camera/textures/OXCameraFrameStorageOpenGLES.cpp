/*
 * Builds, binds and releases the OpenGL ES frame ring in the current context. Options are read
 * once, at construction. createCameraFrames makes the shared framebuffer when frames do not get
 * their own, builds the frames and binds frame 0's luma texture. removeAllCameraFrames undoes this
 * and clears the bound flag so that the next set-up binds its new framebuffer.
 */
#include "platform/ios/camera/textures/OXCameraFrameStorageOpenGLES.h"

#include "platform/compat/egl/GlesApi.h"

#include <vector>

using ovrix::compat::gles;

OXCameraFrameStorageOpenGLES::OXCameraFrameStorageOpenGLES(const std::map<std::string, bool>& options) {
    const auto separate = options.find(kOXCameraFrameStoragePropertyUseSeperateFramebufferForEachCameraFrame);
    if (separate != options.end()) {
        _shouldCreateFramebufferForEachCameraFrame = separate->second;
        if (!separate->second) {
            _boundCameraFrameStorageFramebuffer = false;
        }
    }
    const auto oneComponent = options.find(kOXCameraFrameStoragePropertyUseOneComponentTextures);
    if (oneComponent != options.end()) {
        _shouldUseOneComponenetTextures = oneComponent->second;
    }
}

bool OXCameraFrameStorageOpenGLES::createCameraFrames(NSUInteger count, CGSize size,
                                                      const std::shared_ptr<EAGLContext>& context) {
    if (!_shouldCreateFramebufferForEachCameraFrame) {
        createFramebufferObject();
    }
    std::vector<std::shared_ptr<OXCameraFrame>> frames;
    frames.reserve(count);
    for (NSUInteger i = 0; i < count; ++i) {
        frames.push_back(std::make_shared<OXCameraFrameOpenGLES>(size, _shouldCreateFramebufferForEachCameraFrame,
                                                                 _shouldUseOneComponenetTextures, context));
    }
    setCameraFrames(std::move(frames));
    // Binds the shared framebuffer on first use, then the luma texture of frame 0, which is the
    // drawable frame after setCameraFrames, with forActiveRenderOperation off.
    bindDrawableCameraFrameWithTextureType(0, false);
    if (!_shouldCreateFramebufferForEachCameraFrame) {
        checkFramebufferStatus();
    }
    _initialized = true;
    return _initialized;
}

void OXCameraFrameStorageOpenGLES::removeAllCameraFrames() {
    // Lowered first, so that lookups gated on hasCameraFrames stop before the textures go.
    _initialized = false;
    // cameraFrames returns a copy, so the textures are released without holding the storage's
    // lock.
    for (const auto& frame : cameraFrames()) {
        static_cast<OXCameraFrameOpenGLES&>(*frame).releaseTexture();
    }
    if (!_shouldCreateFramebufferForEachCameraFrame) {
        deleteFramebufferObject();
    }
    removeCameraFrames();
    // Cleared so that the next createCameraFrames binds its new framebuffer instead of taking the
    // deleted one as bound.
    _boundCameraFrameStorageFramebuffer = false;
}

void OXCameraFrameStorageOpenGLES::bindDrawableCameraFrameWithTextureType(int textureType,
                                                                          bool forActiveRenderOperation) {
    // The shared framebuffer is bound once per set-up and then taken as still bound; with
    // per-frame framebuffers nothing is bound here.
    if (!_shouldCreateFramebufferForEachCameraFrame && !_boundCameraFrameStorageFramebuffer) {
        gles().glBindFramebuffer(GL_FRAMEBUFFER, _framebuffer);
        _boundCameraFrameStorageFramebuffer = true;
    }
    // Nil when the drawable index is past the ring, and then no texture is bound.
    const auto frame = std::static_pointer_cast<OXCameraFrameOpenGLES>(drawableCameraFrame());
    if (frame) {
        frame->bindTexture(textureType, forActiveRenderOperation);
    }
}

void OXCameraFrameStorageOpenGLES::createFramebufferObject() {
    GLuint framebuffer = 0;
    gles().glGenFramebuffers(1, &framebuffer);
    _framebuffer = framebuffer;
}

void OXCameraFrameStorageOpenGLES::deleteFramebufferObject() {
    // Reset to 0 so that a second delete does nothing.
    if (_framebuffer != 0) {
        gles().glDeleteFramebuffers(1, &_framebuffer);
        _framebuffer = 0;
    }
}

void OXCameraFrameStorageOpenGLES::checkFramebufferStatus() {
    // Checked as a debugging aid: the copy attaches a texture before every draw.
    gles().glCheckFramebufferStatus(GL_FRAMEBUFFER);
}
