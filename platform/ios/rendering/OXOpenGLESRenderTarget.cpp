/*
 * Keeps an EAGL main context and, on a CAEAGLLayer, a framebuffer with a colour renderbuffer
 * backed by the layer and a 16-bit depth renderbuffer of the same pixel size. setLayer releases
 * the old buffers and calls setup, which builds the new ones and releases them again on any
 * failure. end discards the depth contents and, when a capture is pending, reads the colour
 * buffer, presents it and rebuilds the surface, setting a flag that makes the following present
 * skip its own presentation. Contexts in the main context's share group are kept in a map by
 * identifier; they are dropped whenever the main context is replaced or destroyed.
 */
#include "platform/ios/rendering/OXOpenGLESRenderTarget.h"

#include "platform/compat/egl/GlesApi.h"
#include "platform/compat/quartzcore/CAEAGLLayer.h"
#include "platform/compat/uikit/UIImage.h"
#include "platform/compat/uikit/UIScreen.h"
#include "platform/ios/WholePoints.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

using ovrix::compat::gles;

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// True only for a non-null layer whose bounds have positive width and height.
bool hasPixels(const std::shared_ptr<CALayer>& layer) {
    if (!layer) {
        return false;
    }
    const CGRect bounds = layer->bounds();
    return bounds.size.width > 0 && bounds.size.height > 0;
}

}  // namespace

OXOpenGLESRenderTarget::OXOpenGLESRenderTarget(EAGLRenderingAPI renderingAPI) : _renderingAPI(renderingAPI) {}

void OXOpenGLESRenderTarget::setupBasis() {
    Lock lock(synchronizedMutex());
    if (!_context) {
        _context = EAGLContext::initWithAPI(_renderingAPI);
        // They belonged to the share group of the context before.
        _sharedContexts.clear();
    }
}

void OXOpenGLESRenderTarget::setLayer(std::shared_ptr<CALayer> layer) {
    Lock lock(synchronizedMutex());
    // clear must run first, because setup refuses while a framebuffer exists.
    if (_context && hasPixels(layer)) {
        clear();
        _isUsable = setup(std::move(layer));
    } else {
        _isUsable = false;
    }
}

bool OXOpenGLESRenderTarget::setup(std::shared_ptr<CALayer> layer) {
    Lock lock(synchronizedMutex());
    // The context must be current, since the GL names below are created in it.
    if (_framebuffer != 0 || !makeContextCurrent()) {
        return false;
    }
    const auto& gl = gles();
    // The framebuffer and colour renderbuffer are made before the layer type is checked; every
    // failure path below deletes them again through clear.
    gl.glGenFramebuffers(1, &_framebuffer);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, _framebuffer);
    gl.glGenRenderbuffers(1, &_colorRenderbuffer);
    gl.glBindRenderbuffer(GL_RENDERBUFFER, _colorRenderbuffer);

    auto eaglLayer = std::dynamic_pointer_cast<CAEAGLLayer>(layer);
    if (!eaglLayer) {
        clear();
        return false;
    }
    // Kept even if the storage call fails, and clear does not reset it, so end can rebuild on the
    // same layer.
    _eaglLayer = eaglLayer;
    if (!_context->renderbufferStorage(GL_RENDERBUFFER, eaglLayer)) {
        clear();
        return false;
    }
    gl.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, _colorRenderbuffer);
    // The size is read back from the storage the layer gave, so the depth buffer matches it in
    // pixels (for example 1170 x 2532).
    gl.glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &_framebufferWidth);
    gl.glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &_framebufferHeight);

    gl.glGenRenderbuffers(1, &_depthRenderbuffer);
    gl.glBindRenderbuffer(GL_RENDERBUFFER, _depthRenderbuffer);
    gl.glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, _framebufferWidth, _framebufferHeight);
    gl.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, _depthRenderbuffer);
    // This is the attachment that end invalidates each frame.
    _discardAttachment = GL_DEPTH_ATTACHMENT;
    gl.glBindRenderbuffer(GL_RENDERBUFFER, _colorRenderbuffer);

    if (gl.glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        // Deleted with its renderbuffers, so a layout that retries costs nothing.
        clear();
        return false;
    }
    gl.glViewport(0, 0, _framebufferWidth, _framebufferHeight);
    // Also set here, although setLayer and end assign setup's result as well.
    _isUsable = true;
    return true;
}

// No per-frame setup is needed here; the context is made current through enableBasis.
void OXOpenGLESRenderTarget::begin() {}

void OXOpenGLESRenderTarget::end() {
    Lock lock(synchronizedMutex());
    // With no framebuffer there is nothing to discard or capture.
    if (_framebuffer == 0) {
        return;
    }
    const auto& gl = gles();
    gl.glBindFramebuffer(GL_FRAMEBUFFER, _framebuffer);
    const GLenum discard = _discardAttachment;
    // The depth contents are not needed after the frame.
    gl.glInvalidateFramebuffer(GL_FRAMEBUFFER, 1, &discard);
    gl.glBindRenderbuffer(GL_RENDERBUFFER, _colorRenderbuffer);
    if (!_imageCaptureCompletionHandler) {
        return;
    }
    // Read before present, which leaves no context current.
    std::shared_ptr<UIImage> image = captureImageFromRenderbuffer();
    auto handler = std::move(_imageCaptureCompletionHandler);
    _imageCaptureCompletionHandler = nullptr;
    // The captured frame is shown before the surface is rebuilt, not the empty one after.
    present();
    // Makes the driver's following present skip presenting once.
    _framePresented = true;
    std::shared_ptr<CAEAGLLayer> layer = _eaglLayer;
    // present released the current context; clear and setup make it current again.
    clear();
    // If the rebuild fails the target becomes unusable, but the handler still gets the image,
    // while the lock is held.
    _isUsable = setup(layer);
    handler(std::move(image));
}

void OXOpenGLESRenderTarget::present() {
    Lock lock(synchronizedMutex());
    // After a capture, the call only resets the flag and releases the context.
    if (_framePresented) {
        _framePresented = false;
    } else if (_colorRenderbuffer != 0 && _context) {
        gles().glBindRenderbuffer(GL_RENDERBUFFER, _colorRenderbuffer);
        _context->presentRenderbuffer(GL_RENDERBUFFER);
    }
    // Each present leaves no context current on this thread, so the next frame needs enableBasis.
    EAGLContext::setCurrentContext(nullptr);
}

void OXOpenGLESRenderTarget::clear() {
    Lock lock(synchronizedMutex());
    // Without a current context the names cannot be deleted and are only zeroed.
    if (makeContextCurrent()) {
        const auto& gl = gles();
        if (_depthRenderbuffer != 0) {
            gl.glDeleteRenderbuffers(1, &_depthRenderbuffer);
        }
        if (_colorRenderbuffer != 0) {
            gl.glDeleteRenderbuffers(1, &_colorRenderbuffer);
        }
        if (_framebuffer != 0) {
            gl.glDeleteFramebuffers(1, &_framebuffer);
        }
    }
    _depthRenderbuffer = 0;
    _colorRenderbuffer = 0;
    _framebuffer = 0;
    _isUsable = false;
}

void OXOpenGLESRenderTarget::enableBasis() {
    Lock lock(synchronizedMutex());
    // A false result, with no context, is ignored.
    makeContextCurrent();
}

void OXOpenGLESRenderTarget::disableBasis() {
    EAGLContext::setCurrentContext(nullptr);
}

void OXOpenGLESRenderTarget::pauseRendering(bool pause) {
    // YES keeps everything. NO detaches the layer's storage, but only while the main context is
    // current, then releases and drops all contexts.
    if (pause) {
        return;
    }
    Lock lock(synchronizedMutex());
    if (_context && EAGLContext::currentContext() == _context) {
        _context->renderbufferStorage(GL_RENDERBUFFER, nullptr);
    }
    disableBasis();
    destroyContext();
}

void OXOpenGLESRenderTarget::captureImage(std::function<void(std::shared_ptr<UIImage>)> handler) {
    Lock lock(synchronizedMutex());
    // Consumed by the next end that finds a framebuffer.
    _imageCaptureCompletionHandler = std::move(handler);
}

bool OXOpenGLESRenderTarget::isUsable() {
    Lock lock(synchronizedMutex());
    return _isUsable;
}

void OXOpenGLESRenderTarget::setIsUsable(bool usable) {
    Lock lock(synchronizedMutex());
    _isUsable = usable;
}

std::shared_ptr<UIImage> OXOpenGLESRenderTarget::captureImageFromRenderbuffer() {
    Lock lock(synchronizedMutex());
    if (_colorRenderbuffer == 0 || _framebuffer == 0 || !makeContextCurrent()) {
        return nullptr;
    }
    const auto& gl = gles();
    gl.glBindRenderbuffer(GL_RENDERBUFFER, _colorRenderbuffer);
    GLint width = 0;
    GLint height = 0;
    gl.glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &width);
    gl.glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &height);
    if (width <= 0 || height <= 0) {
        return nullptr;
    }
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    std::vector<uint8_t> bottomUp(rowBytes * static_cast<std::size_t>(height));
    GLint previousRead = 0;
    // The read framebuffer binding is saved and restored around the read, so the caller's binding
    // is unchanged.
    gl.glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previousRead);
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, _framebuffer);
    // With rows of width * 4 bytes, an alignment of 4 adds no padding.
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl.glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previousRead));

    // An image of whole points at the screen's scale; the rows of the read-back run bottom up.
    std::shared_ptr<UIScreen> screen = UIScreen::mainScreen();
    const CGFloat scale = screen && screen->scale() > 0 ? screen->scale() : 1;
    // The width is cut down to a whole number of points and turned back into pixels: at scale 3, a
    // width of 1171 gives trunc(390.33) * 3 = 1170, while 1170 stays 1170.
    const std::optional<int> wholeWidth = ovrix::ios::wholePoints(std::trunc(width / scale) * scale);
    const std::optional<int> wholeHeight = ovrix::ios::wholePoints(std::trunc(height / scale) * scale);
    if (!wholeWidth || !wholeHeight || *wholeWidth <= 0 || *wholeHeight <= 0) {
        return nullptr;
    }
    const int outWidth = *wholeWidth;
    const int outHeight = *wholeHeight;
    std::vector<uint8_t> upright(static_cast<std::size_t>(outWidth) * static_cast<std::size_t>(outHeight) * 4);
    for (int y = 0; y < outHeight; ++y) {
        // Flips the rows and, when the output is shorter, picks source rows by nearest index. With
        // height 4 and outHeight 3, rows y 0, 1 and 2 read source rows 3, 2 and 1. The 64-bit
        // product avoids overflow.
        const int sourceRow = height - 1 - static_cast<int>(static_cast<int64_t>(y) * height / outHeight);
        const uint8_t* source = bottomUp.data() + static_cast<std::size_t>(sourceRow) * rowBytes;
        uint8_t* target = upright.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(outWidth) * 4;
        // With the same width, the whole row is copied; otherwise each pixel x takes source pixel
        // x * width / outWidth.
        if (outWidth == width) {
            std::memcpy(target, source, rowBytes);
            continue;
        }
        for (int x = 0; x < outWidth; ++x) {
            std::memcpy(target + static_cast<std::size_t>(x) * 4,
                        source + static_cast<std::size_t>(static_cast<int64_t>(x) * width / outWidth) * 4, 4);
        }
    }
    return std::make_shared<UIImage>(outWidth, outHeight, std::move(upright), scale);
}

std::shared_ptr<EAGLContext> OXOpenGLESRenderTarget::renderingContext() const {
    Lock lock(synchronizedMutex());
    return _context;
}

std::shared_ptr<EAGLContext> OXOpenGLESRenderTarget::createSharedContextWithId(
    const std::optional<std::string>& identifier) {
    Lock lock(synchronizedMutex());
    // Without an identifier or a main context this returns nil.
    if (!identifier || !_context) {
        return nullptr;
    }
    // Uses the same API and share group, so objects made in this context are visible to the main
    // context.
    std::shared_ptr<EAGLContext> shared = EAGLContext::initWithAPI(_context->getAPI(), _context->getSharegroup());
    if (shared) {
        // A failed creation leaves the map unchanged.
        _sharedContexts[*identifier] = shared;
    }
    return shared;
}

std::shared_ptr<EAGLContext> OXOpenGLESRenderTarget::sharedContextForId(
    const std::optional<std::string>& identifier) const {
    Lock lock(synchronizedMutex());
    if (!identifier) {
        return nullptr;
    }
    auto found = _sharedContexts.find(*identifier);
    return found == _sharedContexts.end() ? nullptr : found->second;
}

void OXOpenGLESRenderTarget::removeSharedContext(const std::string& identifier) {
    Lock lock(synchronizedMutex());
    _sharedContexts.erase(identifier);
}

std::shared_ptr<EAGLContext> OXOpenGLESRenderTarget::camContext() {
    return sharedContext(kOXEAGLContextId_Cam);
}

std::shared_ptr<EAGLContext> OXOpenGLESRenderTarget::toTextureContext() {
    return sharedContext(kOXEAGLContextId_ToTexture);
}

std::shared_ptr<EAGLContext> OXOpenGLESRenderTarget::sharedContext(const std::string& identifier) {
    Lock lock(synchronizedMutex());
    // The recursive lock lets this call the other locked members while holding it.
    if (std::shared_ptr<EAGLContext> existing = sharedContextForId(identifier)) {
        return existing;
    }
    // The camera can start, or restart for another format, while the rendering is stopped and
    // has let go of its context: the context is made now, and the rendering's next start keeps
    // it, so that the camera's textures stay in its share group.
    setupBasis();
    return createSharedContextWithId(identifier);
}

void OXOpenGLESRenderTarget::destroyContext() {
    Lock lock(synchronizedMutex());
    // The shared contexts belong to this context's share group, so they are dropped with it.
    _sharedContexts.clear();
    _context.reset();
}

int32_t OXOpenGLESRenderTarget::framebufferWidth() const {
    Lock lock(synchronizedMutex());
    return _framebufferWidth;
}

int32_t OXOpenGLESRenderTarget::framebufferHeight() const {
    Lock lock(synchronizedMutex());
    return _framebufferHeight;
}

std::shared_ptr<CAEAGLLayer> OXOpenGLESRenderTarget::eaglLayer() const {
    Lock lock(synchronizedMutex());
    return _eaglLayer;
}

bool OXOpenGLESRenderTarget::makeContextCurrent() {
    // False if there is no context or making it current fails.
    return _context && EAGLContext::setCurrentContext(_context);
}
