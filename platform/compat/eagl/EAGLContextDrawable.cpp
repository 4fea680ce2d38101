// The drawable side of EAGLContext: renderbuffer storage from a layer, and presents.
#include "platform/compat/eagl/EAGL.h"
#include "platform/compat/egl/GlesApi.h"
#include "platform/compat/quartzcore/CAEAGLLayer.h"

#include <cmath>
#include <cstddef>

using ovrix::compat::gles;

namespace {

// Compares the calling thread's current context with this one, so both methods below act only when
// their GL calls reach this context's own state.
bool isCurrent(const EAGLContext* context) {
    return EAGLContext::currentContext().get() == context;
}

// Reads the renderbuffer bound in the current context; zero means none is bound.
GLuint boundRenderbuffer() {
    GLint name = 0;
    gles().glGetIntegerv(GL_RENDERBUFFER_BINDING, &name);
    return static_cast<GLuint>(name);
}

}  // namespace

bool EAGLContext::renderbufferStorage(unsigned int target, const std::shared_ptr<CAEAGLLayer>& drawable) {
    if (target != GL_RENDERBUFFER || !isCurrent(this)) {
        return false;
    }
    if (!drawable) {
        _drawable.reset();
        _drawableRenderbuffer = 0;
        return true;
    }
    // Pixel size is bounds times scale, rounded: 320 x 480 at scale 2 gives 640 x 960, while a
    // width of 0.2 at scale 2 rounds to 0 and is refused below.
    const GLuint renderbuffer = boundRenderbuffer();
    const CGRect bounds = drawable->bounds();
    const CGFloat scale = drawable->contentsScale();
    const double width = std::round(bounds.size.width * scale);
    const double height = std::round(bounds.size.height * scale);
    GLint maximum = 0;
    gles().glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maximum);
    // The negated form also refuses NaN sizes, and the maximum check keeps the GLsizei casts in
    // range.
    if (renderbuffer == 0 || !(width >= 1 && height >= 1) || width > maximum || height > maximum) {
        return false;
    }
    // Errors left by earlier calls are not this allocation's.
    for (int i = 0; i < 8 && gles().glGetError() != GL_NO_ERROR; ++i) {
    }
    // The tie is recorded only when this allocation raised no error.
    gles().glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
    if (gles().glGetError() != GL_NO_ERROR) {
        return false;
    }
    _drawable = drawable;
    // The renderbuffer name is kept so that a present can check that the same one is still bound.
    _drawableRenderbuffer = renderbuffer;
    return true;
}

bool EAGLContext::presentRenderbuffer(unsigned int target) {
    if (target != GL_RENDERBUFFER || !isCurrent(this)) {
        return false;
    }
    const GLuint renderbuffer = boundRenderbuffer();
    // The layer is held weakly, so the tie does not keep the layer alive; a layer that has gone
    // makes the present fail.
    std::shared_ptr<CAEAGLLayer> layer = _drawable.lock();
    if (renderbuffer == 0 || renderbuffer != _drawableRenderbuffer || !layer) {
        return false;
    }
    GLint width = 0;
    GLint height = 0;
    gles().glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &width);
    gles().glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &height);
    if (width <= 0 || height <= 0) {
        return false;
    }
    // The app's read binding and pack alignment are saved so that the read-back leaves them as
    // they were.
    GLint previousRead = 0;
    GLint previousPack = 4;
    gles().glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previousRead);
    gles().glGetIntegerv(GL_PACK_ALIGNMENT, &previousPack);
    // The read framebuffer is made on the first present and reused after that.
    if (_readFramebuffer == 0) {
        gles().glGenFramebuffers(1, &_readFramebuffer);
    }
    gles().glBindFramebuffer(GL_READ_FRAMEBUFFER, _readFramebuffer);
    gles().glFramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
    // A 640 x 960 frame needs 640 * 960 * 4 = 2,457,600 bytes; the buffer is kept between
    // presents.
    _readBack.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    // With 4 bytes per RGBA pixel, an alignment of 4 packs the rows tightly, matching the size
    // computed above.
    gles().glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gles().glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, _readBack.data());
    gles().glPixelStorei(GL_PACK_ALIGNMENT, previousPack);
    // The renderbuffer is detached before the app's binding is restored.
    gles().glFramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, 0);
    gles().glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previousRead));
    layer->presentPixels(width, height, _readBack.data());
    return true;
}
