/*
 * Wraps each camera sample's full-size luma plane and half-size chroma plane as OpenGL ES
 * textures, using a Core Video texture cache made on the delegate's context, and passes both with
 * the frame id to the delegate's block. setupDataOutputTextureCache must run before samples
 * arrive: it fetches the context and the block and picks the texture formats. Without a cache,
 * processImageBuffer returns at once. destroyDataOutputTextureCache drops the cache and the block,
 * so samples are ignored until the next setup.
 */
#include "platform/ios/camera/textures/OXCaptureDataOutputHandlerOpenGLES.h"

#include "platform/compat/foundation/message.h"

namespace {

// The formats of the two planes' textures, by the context's API (OpenGL ES 2 with the texture-rg
// extension's names, OpenGL ES 3 with sized internal formats).
constexpr unsigned kRedExt = 0x1903;
constexpr unsigned kRgExt = 0x8227;
constexpr unsigned kR8 = 0x8229;
constexpr unsigned kRg8 = 0x822B;
constexpr unsigned kTexture2D = 0x0DE1;
constexpr unsigned kUnsignedByte = 0x1401;

}  // namespace

std::shared_ptr<OXCaptureDataOutputHandlerOpenGLES> OXCaptureDataOutputHandlerOpenGLES::initWithDelegate(
    const std::shared_ptr<OXCaptureDataOutputHandlerOpenGLESDelegate>& delegate) {
    return std::shared_ptr<OXCaptureDataOutputHandlerOpenGLES>(new OXCaptureDataOutputHandlerOpenGLES(delegate));
}

void OXCaptureDataOutputHandlerOpenGLES::setupDataOutputTextureCache() {
    const std::shared_ptr<EAGLContext> context = ovrix::compat::message(
        _delegate, [this](OXCaptureDataOutputHandlerOpenGLESDelegate& d) { return d.eaglContextForCaptureDataOutputHandler(this); });
    // Held weakly, so eaglCameraContext returns null once no other owner keeps the context.
    _eaglCameraContext = context;
    _dataHandler = ovrix::compat::message(_delegate, [this](OXCaptureDataOutputHandlerOpenGLESDelegate& d) {
        return d.openGLESCaptureDataOutputHandlerForCaptureDataOutputHandler(this);
    });
    CVOpenGLESTextureCacheRef cache;
    if (CVOpenGLESTextureCacheCreate(kCFAllocatorDefault, nullptr, context, nullptr, &cache) != kCVReturnSuccess) {
        // A failed creation leaves no cache, so every sample is dropped until a later setup
        // succeeds; the block fetched above is still kept.
        _textureCache.reset();
        return;
    }
    _textureCache = std::move(cache);
    // An ES 2 context gets the extension names as internal formats, and an ES 3 context gets the
    // sized R8/RG8 ones; the pixel formats are the extension's in both cases.
    const bool openGLES2 = context->getAPI() == kEAGLRenderingAPIOpenGLES2;
    _internalLumaFormat = openGLES2 ? kRedExt : kR8;
    _lumaFormat = kRedExt;
    _internalChromaFormat = openGLES2 ? kRgExt : kRg8;
    _chromaFormat = kRgExt;
}

void OXCaptureDataOutputHandlerOpenGLES::destroyDataOutputTextureCache() {
    _textureCache.reset();
    _dataHandler = nullptr;
}

void OXCaptureDataOutputHandlerOpenGLES::processImageBuffer(const CVPixelBufferRef& imageBuffer, std::int64_t frameId) {
    if (!_textureCache) {
        return;
    }
    const auto width = static_cast<GLsizei>(CVPixelBufferGetWidth(imageBuffer));
    const auto height = static_cast<GLsizei>(CVPixelBufferGetHeight(imageBuffer));
    const auto texture = [this, &imageBuffer](std::size_t plane, unsigned internalFormat, GLsizei w, GLsizei h,
                                              unsigned format, CVOpenGLESTextureRef& out) {
        // True only when creation reports success and actually produced a texture.
        return CVOpenGLESTextureCacheCreateTextureFromImage(kCFAllocatorDefault, _textureCache, imageBuffer, nullptr,
                                                            kTexture2D, static_cast<GLint>(internalFormat), w, h,
                                                            format, kUnsignedByte, plane, &out) == kCVReturnSuccess &&
               out;
    };
    CVOpenGLESTextureRef luma;
    CVOpenGLESTextureRef chroma;
    // Chroma is half the buffer's size on each axis, truncated: a 1281x721 buffer gives a 640x360
    // chroma texture. Chroma is tried only after luma succeeds.
    const bool made = texture(0, _internalLumaFormat, width, height, _lumaFormat, luma) &&
                      texture(1, _internalChromaFormat, static_cast<GLsizei>(static_cast<float>(width) * 0.5f),
                              static_cast<GLsizei>(static_cast<float>(height) * 0.5f), _chromaFormat, chroma);
    if (made && _dataHandler) {
        _dataHandler(frameId, luma, chroma);
    }
    // On every way out, a sample whose chroma texture failed included: the cache takes textures
    // back only at a flush, so each such sample would otherwise keep its luma texture.
    luma.reset();
    chroma.reset();
    // Flushing after the release lets the cache recycle this sample's textures before the next
    // one.
    CVOpenGLESTextureCacheFlush(_textureCache, 0);
}
