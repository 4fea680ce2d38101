#pragma once

// Core Video's OpenGL ES texture cache: textures over a pixel buffer's planes for one EAGL
// context. Here a texture is an OpenGL ES texture of the cache's context that receives a copy of
// the plane's pixels (its row padding skipped), made while the buffer is locked for reading.
// The cache keeps the textures it made: one its callers let go is released, and handed out again
// (name and all, with new pixels) after the next flush, so a warm cache makes no new objects.
// A texture's name is deleted when neither the cache nor a caller holds it any more (in the
// cache's context, when that context can become current on the calling thread). Any thread: a cache keeps its names under a lock of its
// own; the calls that touch OpenGL ES make the cache's context current for their duration and
// put back the calling thread's context afterwards.

#include "platform/compat/corevideo/CVPixelBuffer.h"

#include <cstddef>
#include <memory>

class EAGLContext;

// The OpenGL ES scalar types, as the OpenGL ES headers define them (kept out of this header).
using GLenum = unsigned int;
using GLint = int;
using GLsizei = int;
using GLuint = unsigned int;

// Core Foundation's allocator and dictionary references; only the defaults (null) are known here.
using CFAllocatorRef = const void*;
using CFDictionaryRef = const void*;
inline constexpr CFAllocatorRef kCFAllocatorDefault = nullptr;

class opaqueCVOpenGLESTextureCache;
class opaqueCVOpenGLESTexture;
using CVOpenGLESTextureCacheRef = std::shared_ptr<opaqueCVOpenGLESTextureCache>;
using CVOpenGLESTextureRef = std::shared_ptr<opaqueCVOpenGLESTexture>;

// A cache for `eaglContext`. kCVReturnInvalidArgument for a nil context or output; kCVReturnError
// (and a nil cache) for a context that cannot become current on the calling thread.
CVReturn CVOpenGLESTextureCacheCreate(CFAllocatorRef allocator, CFDictionaryRef cacheAttributes,
                                      const std::shared_ptr<EAGLContext>& eaglContext,
                                      CFDictionaryRef textureAttributes, CVOpenGLESTextureCacheRef* cacheOut);

// A texture of the cache's context holding plane `planeIndex` of `sourceImage` (locked), of
// width x height pixels. Known formats: internal GL_RED/GL_R8 with GL_RED (one byte a pixel),
// internal GL_RG/GL_RG8 with GL_RG (two), GL_UNSIGNED_BYTE, target GL_TEXTURE_2D.
// kCVReturnInvalidArgument (and a nil texture) for a nil cache, buffer or output, a plane the
// buffer lacks, a size other than the plane's, an unknown target, format or type, or an unlocked
// buffer; kCVReturnError when the cache's context cannot become current.
CVReturn CVOpenGLESTextureCacheCreateTextureFromImage(CFAllocatorRef allocator,
                                                      const CVOpenGLESTextureCacheRef& textureCache,
                                                      const CVImageBufferRef& sourceImage,
                                                      CFDictionaryRef textureAttributes, GLenum target,
                                                      GLint internalFormat, GLsizei width, GLsizei height,
                                                      GLenum format, GLenum type, std::size_t planeIndex,
                                                      CVOpenGLESTextureRef* textureOut);

// The texture's target (GL_TEXTURE_2D) and OpenGL ES name; 0 for a nil texture.
GLenum CVOpenGLESTextureGetTarget(const CVOpenGLESTextureRef& texture);
GLuint CVOpenGLESTextureGetName(const CVOpenGLESTextureRef& texture);

// Makes the names of the textures released so far available again.
void CVOpenGLESTextureCacheFlush(const CVOpenGLESTextureCacheRef& textureCache, CVOptionFlags options);

namespace ovrix::compat {

// What a cache holds: names handed out and alive, released and awaiting a flush, free for reuse.
struct TextureCacheNames {
    std::size_t live = 0;
    std::size_t released = 0;
    std::size_t reusable = 0;
    // Names made with glGenTextures over the cache's life.
    std::size_t generated = 0;
};

TextureCacheNames textureCacheNames(const CVOpenGLESTextureCacheRef& textureCache);

}  // namespace ovrix::compat
