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

class opaqueCVOpenGLESTextureCache {
public:
    explicit opaqueCVOpenGLESTextureCache(std::shared_ptr<EAGLContext> context) : _context(std::move(context)) {}
    ~opaqueCVOpenGLESTextureCache() {
        // Every texture holds the cache, so only released and reusable names are left.
        std::vector<GLuint> names = std::move(_reusable);
        names.insert(names.end(), _released.begin(), _released.end());
        if (names.empty()) {
            return;
        }
        const ContextScope scope(_context);
        if (scope.current()) {
            gles().glDeleteTextures(static_cast<GLsizei>(names.size()), names.data());
        }
    }
    opaqueCVOpenGLESTextureCache(const opaqueCVOpenGLESTextureCache&) = delete;
    opaqueCVOpenGLESTextureCache& operator=(const opaqueCVOpenGLESTextureCache&) = delete;

    const std::shared_ptr<EAGLContext>& context() const { return _context; }

    // A free name, or a new one (0 when OpenGL ES gives none); the cache's context is current.
    GLuint takeName() {
        {
            const std::lock_guard<std::mutex> lock(_mutex);
            if (!_reusable.empty()) {
                const GLuint name = _reusable.back();
                _reusable.pop_back();
                ++_names.live;
                return name;
            }
        }
        GLuint name = 0;
        gles().glGenTextures(1, &name);
        if (name != 0) {
            const std::lock_guard<std::mutex> lock(_mutex);
            ++_names.generated;
            ++_names.live;
        }
        return name;
    }

    // A name whose upload failed: free again at once.
    void returnUnusedName(GLuint name) {
        const std::lock_guard<std::mutex> lock(_mutex);
        --_names.live;
        _reusable.push_back(name);
    }

    void release(GLuint name) {
        const std::lock_guard<std::mutex> lock(_mutex);
        --_names.live;
        _released.push_back(name);
    }

    void flush() {
        const std::lock_guard<std::mutex> lock(_mutex);
        _reusable.insert(_reusable.end(), _released.begin(), _released.end());
        _released.clear();
    }

    ovrix::compat::TextureCacheNames names() const {
        const std::lock_guard<std::mutex> lock(_mutex);
        ovrix::compat::TextureCacheNames names = _names;
        names.released = _released.size();
        names.reusable = _reusable.size();
        return names;
    }

private:
    const std::shared_ptr<EAGLContext> _context;
    mutable std::mutex _mutex;
    std::vector<GLuint> _released;
    std::vector<GLuint> _reusable;
    ovrix::compat::TextureCacheNames _names;
};

class opaqueCVOpenGLESTexture {
public:
    opaqueCVOpenGLESTexture(CVOpenGLESTextureCacheRef cache, GLenum target, GLuint name)
        : _cache(std::move(cache)), _target(target), _name(name) {}
    ~opaqueCVOpenGLESTexture() { _cache->release(_name); }
    opaqueCVOpenGLESTexture(const opaqueCVOpenGLESTexture&) = delete;
    opaqueCVOpenGLESTexture& operator=(const opaqueCVOpenGLESTexture&) = delete;

    GLenum target() const { return _target; }
    GLuint name() const { return _name; }

private:
    const CVOpenGLESTextureCacheRef _cache;
    const GLenum _target;
    const GLuint _name;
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
    const GLuint name = textureCache->takeName();
    if (name == 0) {
        return kCVReturnError;
    }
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
        textureCache->returnUnusedName(name);
        return kCVReturnError;
    }
    *textureOut = std::make_shared<opaqueCVOpenGLESTexture>(textureCache, GL_TEXTURE_2D, name);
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
