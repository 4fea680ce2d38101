/*
 * Creates and tears down an OpenGL ES storage frame: two textures with linear filtering and edge
 * clamping, and optionally a framebuffer of its own. Each texture in turn is attached as the
 * colour target for a copy. Binding for an active render operation marks the frame as having data,
 * and only then does conversion hand out a two-plane proxy over the texture names. Release and
 * conversion share one mutex, so the names are not read while they are being deleted.
 */
#include "platform/ios/camera/textures/OXCameraFrameOpenGLES.h"

#include "platform/compat/egl/GlesApi.h"
#include "platform/ios/camera/textures/frames/OpenGLESYuvNv21RenderableCameraFrameProxy.h"

using ovrix::compat::gles;

namespace {

// Sides outside 1..1e6, and NaN, which fails both comparisons, become 0 and give an empty texture
// image; 1920.5 gives 1920.
int sideOf(CGFloat side) {
    return side >= 1 && side <= 1e6 ? static_cast<int>(side) : 0;
}

}  // namespace

// Both one-component formats are fixed here; prepareTextureTarget uses them only when
// one-component textures were asked for.
OXCameraFrameOpenGLES::OXCameraFrameOpenGLES(CGSize size, bool createOwnFramebuffer, bool useOneComponentTextures,
                                             const std::shared_ptr<EAGLContext>&)
    : _frameSize(size),
      _shouldCreateOwnFramebuffer(createOwnFramebuffer),
      _shouldUseOneComponentTextures(useOneComponentTextures),
      _lumaFormat(GL_RED),
      _chromaFormat(GL_RG) {
    createTextureWithSize(size, createOwnFramebuffer);
}

OXCameraFrameOpenGLES::~OXCameraFrameOpenGLES() = default;

void OXCameraFrameOpenGLES::createTextureWithSize(CGSize size, bool ownFramebuffer) {
    // The own framebuffer is generated before the textures so that prepareTextureTarget, which
    // binds it whenever its name is non-zero, binds it for both.
    if (ownFramebuffer) {
        gles().glGenFramebuffers(1, &_framebuffer);
    }
    gles().glGenTextures(2, _textures);
    // Both textures get the full frame size, chroma included.
    prepareTextureTarget(_textures[0], size, 0);
    prepareTextureTarget(_textures[1], size, 1);
    if (ownFramebuffer) {
        // Incomplete until a texture is attached; the copy attaches one before drawing.
        gles().glCheckFramebufferStatus(GL_FRAMEBUFFER);
    }
}

void OXCameraFrameOpenGLES::prepareTextureTarget(unsigned texture, CGSize size, int textureType) {
    // Without an own framebuffer the name stays 0, and whatever framebuffer is bound stays bound.
    if (_framebuffer != 0) {
        gles().glBindFramebuffer(GL_FRAMEBUFFER, _framebuffer);
    }
    gles().glBindTexture(GL_TEXTURE_2D, texture);
    gles().glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gles().glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gles().glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gles().glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Types other than 0 and 1 get the sampling parameters but no storage.
    if (textureType != 0 && textureType != 1) {
        return;
    }
    // Without one-component textures both planes are GL_RGB; with them, luma is GL_RED and chroma
    // GL_RG. The same value serves as internal format and format, and the null data pointer
    // allocates storage without filling it.
    const unsigned format =
        !_shouldUseOneComponentTextures ? GL_RGB : (textureType == 0 ? _lumaFormat : _chromaFormat);
    gles().glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), sideOf(size.width), sideOf(size.height), 0,
                        format, GL_UNSIGNED_BYTE, nullptr);
}

void OXCameraFrameOpenGLES::bindTexture(int textureType, bool forActiveRenderOperation) {
    if (_framebuffer != 0) {
        gles().glBindFramebuffer(GL_FRAMEBUFFER, _framebuffer);
    }
    const unsigned texture = textureType == 0 ? _textures[0] : _textures[1];
    gles().glBindTexture(GL_TEXTURE_2D, texture);
    // Attaches to whichever framebuffer is bound at this point, which is the own one when it
    // exists.
    gles().glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    // Binding with false clears the data flag, so the frame then hands out no proxy.
    _wasBound = forActiveRenderOperation;
}

void OXCameraFrameOpenGLES::releaseTexture() {
    // Under the proxy's lock: a conversion on the rendering thread reads the names.
    const std::lock_guard<std::mutex> lock(_proxyMutex);
    // Deletion zeroes the names, so a repeated release deletes nothing twice.
    deleteFramebufferAndTargetTexture();
    _wasBound = false;
    // Dropping the kept proxy keeps a later conversion from reusing one built over deleted names.
    _proxy.reset();
}

void OXCameraFrameOpenGLES::deleteFramebufferAndTargetTexture() {
    if (_textures[0] != 0 || _textures[1] != 0) {
        gles().glDeleteTextures(2, _textures);
        _textures[0] = 0;
        _textures[1] = 0;
    }
    // Only an own framebuffer is deleted; without one the name is 0 anyway.
    if (_shouldCreateOwnFramebuffer && _framebuffer != 0) {
        gles().glDeleteFramebuffers(1, &_framebuffer);
        _framebuffer = 0;
    }
}

std::shared_ptr<ovrix::common_code::RenderableCameraFrame> OXCameraFrameOpenGLES::convertToRenderableCameraFrame() {
    const std::lock_guard<std::mutex> lock(_proxyMutex);
    if (!_wasBound) {
        return nullptr;
    }
    // A proxy that another owner still holds is replaced by a new one; an unheld one is reused.
    if (!_proxy || _proxy.use_count() > 1) {
        const ovrix::sdk::Size<int> size{static_cast<int>(_frameSize.width), static_cast<int>(_frameSize.height)};
        _proxy = std::make_shared<ovrix::universal_sdk::OpenGLESYuvNv21RenderableCameraFrameProxy>(
            size, _textures[0], _textures[1]);
    }
    // Always marked updated, since getting past the data check means a copy was bound into the
    // frame.
    _proxy->setUpdated(true);
    return _proxy;
}
