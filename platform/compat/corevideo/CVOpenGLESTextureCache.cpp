#include "platform/compat/corevideo/CVOpenGLESTextureCache.h"

#include "platform/compat/eagl/EAGL.h"
#include "platform/compat/egl/GlesApi.h"

#include <limits>
#include <mutex>
#include <utility>
#include <vector>

using ovrix::compat::gles;
using ovrix::compat::GlesApi;

namespace {

// Makes `context` current on the calling thread for one scope and puts back the thread's context.
class ContextScope {
public:
    explicit ContextScope(const std::shared_ptr<EAGLContext>& context) : _previous(EAGLContext::currentContext()) {
        if (context && _previous == context) {
            _current = true;
        } else if (context && EAGLContext::setCurrentContext(context)) {
            _current = true;
            _switched = true;
        }
    }
    ~ContextScope() {
        if (_switched) {
            EAGLContext::setCurrentContext(_previous);
        }
    }
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;

    bool current() const { return _current; }

private:
    const std::shared_ptr<EAGLContext> _previous;
    bool _current = false;
    bool _switched = false;
};

// Bytes a pixel for an internal format and format the cache knows; 0 for any other pair.
std::size_t bytesPerPixel(GLint internalFormat, GLenum format) {
    if (format == GL_RED && (internalFormat == GL_RED || internalFormat == GL_R8)) {
        return 1;
    }
    if (format == GL_RG && (internalFormat == GL_RG || internalFormat == GL_RG8)) {
        return 2;
    }
    return 0;
}

}  // namespace

class opaqueCVOpenGLESTexture {
public:
    opaqueCVOpenGLESTexture(std::shared_ptr<EAGLContext> context, GLenum target, GLuint name)
        : _context(std::move(context)), _target(target), _name(name) {}
    // Runs once neither the cache nor any caller holds the texture: its name goes with it.
    ~opaqueCVOpenGLESTexture() {
        const ContextScope scope(_context);
        if (scope.current()) {
            gles().glDeleteTextures(1, &_name);
        }
    }
    opaqueCVOpenGLESTexture(const opaqueCVOpenGLESTexture&) = delete;
    opaqueCVOpenGLESTexture& operator=(const opaqueCVOpenGLESTexture&) = delete;

    GLenum target() const { return _target; }
    GLuint name() const { return _name; }

private:
    const std::shared_ptr<EAGLContext> _context;
    const GLenum _target;
    const GLuint _name;
};

class opaqueCVOpenGLESTextureCache {
public:
    explicit opaqueCVOpenGLESTextureCache(std::shared_ptr<EAGLContext> context) : _context(std::move(context)) {}
    ~opaqueCVOpenGLESTextureCache() {
        // Textures callers still hold keep their names; the others are deleted here, in one
        // switch to the cache's context.
        const ContextScope scope(_context);
        _slots.clear();
    }
    opaqueCVOpenGLESTextureCache(const opaqueCVOpenGLESTextureCache&) = delete;
    opaqueCVOpenGLESTextureCache& operator=(const opaqueCVOpenGLESTextureCache&) = delete;

    const std::shared_ptr<EAGLContext>& context() const { return _context; }

    // A free texture, or a new one with a new name (nil when OpenGL ES gives no name); the
    // cache's context is current. The cache keeps every texture it made, so a warm cache hands
    // out textures without allocating: one a caller lets go (only the cache holds it) is
    // released, and free again after the next flush.
    CVOpenGLESTextureRef takeTexture() {
        {
            const std::lock_guard<std::mutex> lock(_mutex);
            for (Slot& slot : _slots) {
                if (!slot.out) {
                    slot.out = true;
                    return slot.texture;
                }
            }
        }
        GLuint name = 0;
        gles().glGenTextures(1, &name);
        if (name == 0) {
            return nullptr;
        }
        CVOpenGLESTextureRef texture = std::make_shared<opaqueCVOpenGLESTexture>(_context, GL_TEXTURE_2D, name);
        const std::lock_guard<std::mutex> lock(_mutex);
        _slots.push_back(Slot{texture, true});
        ++_generated;
        return texture;
    }

    // A texture whose upload failed: free again at once (the caller drops its reference).
    void returnUnused(const CVOpenGLESTextureRef& texture) {
        const std::lock_guard<std::mutex> lock(_mutex);
        for (Slot& slot : _slots) {
            if (slot.texture == texture) {
                slot.out = false;
            }
        }
    }

    void flush() {
        const std::lock_guard<std::mutex> lock(_mutex);
        for (Slot& slot : _slots) {
            if (slot.out && released(slot)) {
                slot.out = false;
            }
        }
    }

    ovrix::compat::TextureCacheNames names() const {
        const std::lock_guard<std::mutex> lock(_mutex);
        ovrix::compat::TextureCacheNames names;
        for (const Slot& slot : _slots) {
            if (!slot.out) {
                ++names.reusable;
            } else if (released(slot)) {
                ++names.released;
            } else {
                ++names.live;
            }
        }
        names.generated = _generated;
        return names;
    }

private:
    struct Slot {
        CVOpenGLESTextureRef texture;
        // Handed out and not yet made free by a flush.
        bool out = false;
    };

    // Only the cache holds the texture. With a count of one no caller has a reference to copy and
    // the cache copies only under its lock, so the count cannot grow meanwhile; a stale higher
    // count only leaves the release to a later flush.
    static bool released(const Slot& slot) { return slot.texture.use_count() == 1; }

    const std::shared_ptr<EAGLContext> _context;
    mutable std::mutex _mutex;
    std::vector<Slot> _slots;
    std::size_t _generated = 0;
};

CVReturn CVOpenGLESTextureCacheCreate(CFAllocatorRef, CFDictionaryRef, const std::shared_ptr<EAGLContext>& eaglContext,
                                      CFDictionaryRef, CVOpenGLESTextureCacheRef* cacheOut) {
    if (!cacheOut) {
        return kCVReturnInvalidArgument;
    }
    cacheOut->reset();
    if (!eaglContext) {
        return kCVReturnInvalidArgument;
    }
    const ContextScope scope(eaglContext);
    if (!scope.current()) {
        return kCVReturnError;
    }
    *cacheOut = std::make_shared<opaqueCVOpenGLESTextureCache>(eaglContext);
    return kCVReturnSuccess;
}

CVReturn CVOpenGLESTextureCacheCreateTextureFromImage(CFAllocatorRef, const CVOpenGLESTextureCacheRef& textureCache,
                                                      const CVImageBufferRef& sourceImage, CFDictionaryRef,
                                                      GLenum target, GLint internalFormat, GLsizei width,
                                                      GLsizei height, GLenum format, GLenum type,
                                                      std::size_t planeIndex, CVOpenGLESTextureRef* textureOut) {
    if (!textureOut) {
        return kCVReturnInvalidArgument;
    }
    textureOut->reset();
    const std::size_t pixelBytes = bytesPerPixel(internalFormat, format);
    if (!textureCache || !sourceImage || target != GL_TEXTURE_2D || type != GL_UNSIGNED_BYTE || pixelBytes == 0 ||
        planeIndex >= CVPixelBufferGetPlaneCount(sourceImage) || width <= 0 || height <= 0) {
        return kCVReturnInvalidArgument;
    }
    // A texture covers the plane or its top-left part (a half-size chroma texture of an odd size).
    const std::size_t bytesPerRow = CVPixelBufferGetBytesPerRowOfPlane(sourceImage, planeIndex);
    const std::size_t planeRowBytes = CVPixelBufferGetWidthOfPlane(sourceImage, planeIndex) * pixelBytes;
    if (static_cast<std::size_t>(width) * pixelBytes > planeRowBytes ||
        static_cast<std::size_t>(height) > CVPixelBufferGetHeightOfPlane(sourceImage, planeIndex)) {
        return kCVReturnInvalidArgument;
    }
    const auto* pixels = static_cast<const unsigned char*>(CVPixelBufferGetBaseAddressOfPlane(sourceImage, planeIndex));
    if (!pixels) {
        return kCVReturnInvalidArgument;
    }

    const ContextScope scope(textureCache->context());
    if (!scope.current()) {
        return kCVReturnError;
    }
    CVOpenGLESTextureRef texture = textureCache->takeTexture();
    if (!texture) {
        return kCVReturnError;
    }
    const GLuint name = texture->name();
    const GlesApi& gl = gles();
    // An error left by earlier calls must not be taken for this upload's.
    for (int pending = 0; pending < 8 && gl.glGetError() != GL_NO_ERROR; ++pending) {
    }
    GLint previousTexture = 0;
    GLint previousAlignment = 4;
    GLint previousRowLength = 0;
    gl.glGetIntegerv(GL_TEXTURE_BINDING_2D, &previousTexture);
    gl.glGetIntegerv(GL_UNPACK_ALIGNMENT, &previousAlignment);
    gl.glGetIntegerv(GL_UNPACK_ROW_LENGTH, &previousRowLength);
    gl.glBindTexture(GL_TEXTURE_2D, name);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // OpenGL ES wants sized formats for one- and two-component textures without the extension.
    const GLint sizedFormat = format == GL_RED ? GL_R8 : GL_RG8;
    const bool wholeRows = bytesPerRow % pixelBytes == 0 &&
                           bytesPerRow / pixelBytes <= static_cast<std::size_t>(std::numeric_limits<GLint>::max());
    if (wholeRows) {
        gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(bytesPerRow / pixelBytes));
        gl.glTexImage2D(GL_TEXTURE_2D, 0, sizedFormat, width, height, 0, format, type, pixels);
    } else {
        gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        gl.glTexImage2D(GL_TEXTURE_2D, 0, sizedFormat, width, height, 0, format, type, nullptr);
        for (GLsizei row = 0; row < height; ++row) {
            gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, row, width, 1, format, type,
                               pixels + static_cast<std::size_t>(row) * bytesPerRow);
        }
    }
    const bool uploaded = gl.glGetError() == GL_NO_ERROR;
    gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, previousRowLength);
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, previousAlignment);
    gl.glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previousTexture));
    if (!uploaded) {
        textureCache->returnUnused(texture);
        return kCVReturnError;
    }
    *textureOut = std::move(texture);
    return kCVReturnSuccess;
}

GLenum CVOpenGLESTextureGetTarget(const CVOpenGLESTextureRef& texture) {
    return texture ? texture->target() : 0;
}

GLuint CVOpenGLESTextureGetName(const CVOpenGLESTextureRef& texture) {
    return texture ? texture->name() : 0;
}

void CVOpenGLESTextureCacheFlush(const CVOpenGLESTextureCacheRef& textureCache, CVOptionFlags) {
    if (textureCache) {
        textureCache->flush();
    }
}

namespace ovrix::compat {

TextureCacheNames textureCacheNames(const CVOpenGLESTextureCacheRef& textureCache) {
    return textureCache ? textureCache->names() : TextureCacheNames{};
}

}  // namespace ovrix::compat
