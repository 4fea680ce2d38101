// The OpenGL ES texture cache over pixel-buffer planes: the bytes a texture receives (padded rows
// skipped), the arguments it refuses, the contexts it needs and the reuse of released names.
#include "platform/compat/corevideo/CVOpenGLESTextureCache.h"
#include "platform/compat/corevideo/CVPixelBuffer.h"
#include "platform/compat/eagl/EAGL.h"
#include "platform/compat/egl/GlesApi.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using ovrix::compat::gles;
using ovrix::compat::makePixelBuffer;
using ovrix::compat::pixelBufferPattern;

// The texture's pixels as RGBA bytes, rows from the first up.
std::vector<unsigned char> readBack(GLuint texture, int width, int height) {
    // Attaches the texture to a throwaway framebuffer so that glReadPixels can read it; the caller
    // must make the cache's context current first, because texture names are valid only there.
    GLuint framebuffer = 0;
    gles().glGenFramebuffers(1, &framebuffer);
    gles().glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gles().glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    // Four bytes per texel whatever the texture's format: one- and two-channel textures fill the
    // red and green bytes, so a 6 by 4 luma plane gives 96 bytes.
    std::vector<unsigned char> rgba(static_cast<std::size_t>(width * height * 4));
    gles().glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    // Unbinds before deleting, which leaves the default framebuffer bound for the next read-back.
    gles().glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gles().glDeleteFramebuffers(1, &framebuffer);
    return rgba;
}

class TextureCache : public ::testing::Test {
protected:
    // One context serves the whole suite: every test makes its textures in it, and it is dropped
    // after the last test.
    static void SetUpTestSuite() { context() = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES3); }
    static void TearDownTestSuite() { context() = nullptr; }
    // The function-local static gives the static set-up, the tear-down and every test the same
    // shared pointer.
    static std::shared_ptr<EAGLContext>& context() {
        static std::shared_ptr<EAGLContext> suiteContext;
        return suiteContext;
    }

    void SetUp() override {
        // Where no OpenGL ES 3 context can be made, each test is skipped with the reason instead
        // of failing.
        if (!context()) {
            GTEST_SKIP() << "no EAGL context can be made here: " << ovrix::compat::eaglUnavailableReason();
        }
        // Each test gets a fresh cache bound to the suite's context.
        ASSERT_EQ(CVOpenGLESTextureCacheCreate(kCFAllocatorDefault, nullptr, context(), nullptr, &cache),
                  kCVReturnSuccess);
        ASSERT_TRUE(cache);
    }
    void TearDown() override {
        // Dropping the cache and clearing the current context means each test starts with no
        // context current.
        cache = nullptr;
        EAGLContext::setCurrentContext(nullptr);
    }

    // Wraps CVOpenGLESTextureCacheCreateTextureFromImage, whose plane index comes near the end of
    // its arguments, defaulting to byte components and a 2D target.
    CVReturn texture(const CVPixelBufferRef& buffer, std::size_t plane, GLint internalFormat, GLenum format,
                     GLsizei width, GLsizei height, CVOpenGLESTextureRef* out, GLenum type = GL_UNSIGNED_BYTE,
                     GLenum target = GL_TEXTURE_2D) {
        return CVOpenGLESTextureCacheCreateTextureFromImage(kCFAllocatorDefault, cache, buffer, nullptr, target,
                                                            internalFormat, width, height, format, type, plane, out);
    }

    // Set by SetUp; a test may null it to destroy the cache before its textures.
    CVOpenGLESTextureCacheRef cache;
};

TEST_F(TextureCache, PlanesArriveWithoutTheirRowPaddingInEveryKnownFormat) {
    // Bytes per row of each plane and the internal formats asked for, either sized OpenGL ES 3
    // ones or unsized OpenGL ES 2 ones.
    struct Case {
        const char* name;
        std::size_t lumaRow;
        std::size_t chromaRow;
        GLint lumaInternal;
        GLint chromaInternal;
    };
    // Rows padded to 64 bytes, tight rows, and chroma rows of an odd length (not whole pixels).
    const Case cases[] = {
        {"padded, OpenGL ES 3 formats", 64, 64, GL_R8, GL_RG8},
        {"padded, OpenGL ES 2 formats", 64, 64, GL_RED, GL_RG},
        {"tight", 6, 6, GL_R8, GL_RG8},
        {"odd chroma rows", 9, 7, GL_RED, GL_RG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each plane is given as width, height and bytes per row: luma is 6 by 4 one-byte pixels
        // and chroma 3 by 2 two-byte pixels, so a tight row is 6 bytes in both planes.
        const CVPixelBufferRef buffer = makePixelBuffer(kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, 6, 4,
                                                        {{6, 4, c.lumaRow}, {3, 2, c.chromaRow}});
        ASSERT_TRUE(buffer);
        // The base address must be locked while textures are made; an unlocked buffer is refused
        // in a test further down.
        ASSERT_EQ(CVPixelBufferLockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly), kCVReturnSuccess);
        CVOpenGLESTextureRef luma;
        CVOpenGLESTextureRef chroma;
        ASSERT_EQ(texture(buffer, 0, c.lumaInternal, GL_RED, 6, 4, &luma), kCVReturnSuccess);
        ASSERT_EQ(texture(buffer, 1, c.chromaInternal, GL_RG, 3, 2, &chroma), kCVReturnSuccess);
        // The read-back comes after unlocking, so what is checked is what each texture received
        // when it was made.
        CVPixelBufferUnlockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
        EXPECT_EQ(CVOpenGLESTextureGetTarget(luma), static_cast<GLenum>(GL_TEXTURE_2D));

        // Texture names are usable only in the cache's context, so it is made current for the
        // read-back and cleared afterwards.
        ASSERT_TRUE(EAGLContext::setCurrentContext(context()));
        const std::vector<unsigned char> lumaPixels = readBack(CVOpenGLESTextureGetName(luma), 6, 4);
        const std::vector<unsigned char> chromaPixels = readBack(CVOpenGLESTextureGetName(chroma), 3, 2);
        EAGLContext::setCurrentContext(nullptr);
        for (std::size_t row = 0; row < 4; ++row) {
            for (std::size_t x = 0; x < 6; ++x) {
                // Luma lands in the red byte: pixel row 2, x 3 sits at index (2 × 6 + 3) × 4 = 60
                // and must equal the plane's byte at row 2, column 3.
                EXPECT_EQ(lumaPixels[(row * 6 + x) * 4], pixelBufferPattern(0, row, x)) << row << ", " << x;
            }
        }
        for (std::size_t row = 0; row < 2; ++row) {
            for (std::size_t x = 0; x < 3; ++x) {
                // A chroma texel's red and green bytes are bytes 2x and 2x + 1 of its row: texel
                // row 1, x 2 is at index (1 × 3 + 2) × 4 = 20 and holds bytes 4 and 5 of row 1, so
                // no padding byte past byte 5 may appear.
                EXPECT_EQ(chromaPixels[(row * 3 + x) * 4], pixelBufferPattern(1, row, 2 * x)) << row << ", " << x;
                EXPECT_EQ(chromaPixels[(row * 3 + x) * 4 + 1], pixelBufferPattern(1, row, 2 * x + 1));
            }
        }
    }
}

TEST_F(TextureCache, AFullHdBufferGivesFullSizeLumaAndHalfSizeChroma) {
    // Rows of 1984 bytes pad both planes: luma uses 1920 of them, and chroma's 960 two-byte pixels
    // also use 1920.
    const CVPixelBufferRef buffer = makePixelBuffer(kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, 1920, 1080,
                                                    {{1920, 1080, 1984}, {960, 540, 1984}});
    ASSERT_EQ(CVPixelBufferLockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly), kCVReturnSuccess);
    CVOpenGLESTextureRef luma;
    CVOpenGLESTextureRef chroma;
    EXPECT_EQ(texture(buffer, 0, GL_R8, GL_RED, 1920, 1080, &luma), kCVReturnSuccess);
    EXPECT_EQ(texture(buffer, 1, GL_RG8, GL_RG, 960, 540, &chroma), kCVReturnSuccess);
    // Larger than the chroma plane: refused.
    CVOpenGLESTextureRef tooLarge;
    // The chroma plane is 960 by 540, so a 1920 by 1080 texture from it would exceed the plane.
    EXPECT_EQ(texture(buffer, 1, GL_RG8, GL_RG, 1920, 1080, &tooLarge), kCVReturnInvalidArgument);
    CVPixelBufferUnlockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);

    ASSERT_TRUE(EAGLContext::setCurrentContext(context()));
    struct Corner {
        GLuint name;
        int x;
        int y;
        std::size_t plane;
    };
    // The last pixel of each texture holds the plane's last pixel: the texture has the plane's size.
    for (const Corner& c : {Corner{CVOpenGLESTextureGetName(luma), 1919, 1079, 0},
                            Corner{CVOpenGLESTextureGetName(chroma), 959, 539, 1}}) {
        GLuint framebuffer = 0;
        gles().glGenFramebuffers(1, &framebuffer);
        gles().glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        gles().glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, c.name, 0);
        // The texture must be complete as a colour attachment before its pixel can be read.
        EXPECT_EQ(gles().glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
        unsigned char corner[4] = {};
        gles().glReadPixels(c.x, c.y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, corner);
        // For chroma the red byte is at twice the column, so the last texel, x 959, maps to byte
        // 1918 of row 539.
        const std::size_t byte = c.plane == 0 ? static_cast<std::size_t>(c.x) : static_cast<std::size_t>(2 * c.x);
        EXPECT_EQ(corner[0], pixelBufferPattern(c.plane, static_cast<std::size_t>(c.y), byte)) << c.plane;
        gles().glBindFramebuffer(GL_FRAMEBUFFER, 0);
        gles().glDeleteFramebuffers(1, &framebuffer);
    }
    EAGLContext::setCurrentContext(nullptr);
}

TEST_F(TextureCache, RefusesWhatItCannotMakeAndAnswersNoTexture) {
    // Every refused case uses this locked 8 by 4 buffer with 64-byte rows, except the nil buffer
    // and the unlocked one.
    const CVPixelBufferRef buffer = ovrix::compat::makeBiPlanarPixelBuffer(8, 4, 64, 64);
    ASSERT_EQ(CVPixelBufferLockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly), kCVReturnSuccess);
    struct Case {
        const char* name;
        CVPixelBufferRef buffer;
        std::size_t plane;
        GLint internalFormat;
        GLenum format;
        GLsizei width;
        GLsizei height;
        GLenum type;
        GLenum target;
    };
    // Each case breaks one rule: a plane index past the two planes, a size outside the plane, a
    // zero or negative side, a format other than one or two byte channels, internal and external
    // formats that differ, a non-byte type, a non-2D target, or a buffer that is nil or not
    // locked. The RGBA case asks for 2 by 4, which fits in the plane's bytes, and is still
    // refused.
    const Case cases[] = {
        {"plane index 2", buffer, 2, GL_R8, GL_RED, 8, 4, GL_UNSIGNED_BYTE, GL_TEXTURE_2D},
        {"wider than the plane", buffer, 0, GL_R8, GL_RED, 9, 4, GL_UNSIGNED_BYTE, GL_TEXTURE_2D},
        {"taller than the plane", buffer, 0, GL_R8, GL_RED, 8, 5, GL_UNSIGNED_BYTE, GL_TEXTURE_2D},
        {"empty", buffer, 0, GL_R8, GL_RED, 0, 4, GL_UNSIGNED_BYTE, GL_TEXTURE_2D},
        {"negative", buffer, 0, GL_R8, GL_RED, 8, -4, GL_UNSIGNED_BYTE, GL_TEXTURE_2D},
        {"RGBA", buffer, 0, GL_RGBA, GL_RGBA, 2, 4, GL_UNSIGNED_BYTE, GL_TEXTURE_2D},
        {"mismatched formats", buffer, 0, GL_R8, GL_RG, 4, 4, GL_UNSIGNED_BYTE, GL_TEXTURE_2D},
        {"float", buffer, 0, GL_R8, GL_RED, 8, 4, GL_FLOAT, GL_TEXTURE_2D},
        {"3D target", buffer, 0, GL_R8, GL_RED, 8, 4, GL_UNSIGNED_BYTE, GL_TEXTURE_3D},
        {"nil buffer", nullptr, 0, GL_R8, GL_RED, 8, 4, GL_UNSIGNED_BYTE, GL_TEXTURE_2D},
        {"unlocked buffer", ovrix::compat::makeBiPlanarPixelBuffer(8, 4, 64, 64), 0, GL_R8, GL_RED, 8, 4,
         GL_UNSIGNED_BYTE, GL_TEXTURE_2D},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from an empty value, a refusal must leave the output empty, and an empty
        // texture's name reads as 0.
        CVOpenGLESTextureRef out = std::shared_ptr<opaqueCVOpenGLESTexture>();
        EXPECT_EQ(texture(c.buffer, c.plane, c.internalFormat, c.format, c.width, c.height, &out, c.type, c.target),
                  kCVReturnInvalidArgument);
        EXPECT_FALSE(out);
        EXPECT_EQ(CVOpenGLESTextureGetName(out), 0u);
    }
    CVOpenGLESTextureRef out;
    // A nil cache is refused, and after it a nil output pointer.
    EXPECT_EQ(CVOpenGLESTextureCacheCreateTextureFromImage(kCFAllocatorDefault, nullptr, buffer, nullptr,
                                                           GL_TEXTURE_2D, GL_R8, 8, 4, GL_RED, GL_UNSIGNED_BYTE, 0,
                                                           &out),
              kCVReturnInvalidArgument);
    EXPECT_EQ(texture(buffer, 0, GL_R8, GL_RED, 8, 4, nullptr), kCVReturnInvalidArgument);
    // No refused call left a live texture name in the cache.
    EXPECT_EQ(ovrix::compat::textureCacheNames(cache).live, 0u);
    CVPixelBufferUnlockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
}

TEST_F(TextureCache, CreationNeedsAContextThatCanBecomeCurrent) {
    // Creating a cache needs both a context and an output pointer; without the context the output
    // stays empty.
    CVOpenGLESTextureCacheRef other;
    EXPECT_EQ(CVOpenGLESTextureCacheCreate(kCFAllocatorDefault, nullptr, nullptr, nullptr, &other),
              kCVReturnInvalidArgument);
    EXPECT_FALSE(other);
    EXPECT_EQ(CVOpenGLESTextureCacheCreate(kCFAllocatorDefault, nullptr, context(), nullptr, nullptr),
              kCVReturnInvalidArgument);

    // Availability is switched back on before the cache is created, so the general error comes
    // from a context made while OpenGL ES 2 was unavailable, not from the switch's current state.
    ovrix::compat::setEAGLRenderingAPIAvailable(kEAGLRenderingAPIOpenGLES2, false);
    const auto unavailable = std::make_shared<EAGLContext>(kEAGLRenderingAPIOpenGLES2);
    ovrix::compat::setEAGLRenderingAPIAvailable(kEAGLRenderingAPIOpenGLES2, true);
    EXPECT_EQ(CVOpenGLESTextureCacheCreate(kCFAllocatorDefault, nullptr, unavailable, nullptr, &other),
              kCVReturnError);
    EXPECT_FALSE(other);
}

TEST_F(TextureCache, WorksFromAnyContextAndPutsTheThreadsContextBack) {
    // A second context, made current by the test, stands for whatever context the caller happens
    // to have.
    const std::shared_ptr<EAGLContext> mine = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES3);
    ASSERT_TRUE(mine);
    ASSERT_TRUE(EAGLContext::setCurrentContext(mine));
    const CVPixelBufferRef buffer = ovrix::compat::makeBiPlanarPixelBuffer(8, 4, 64, 64);
    ASSERT_EQ(CVPixelBufferLockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly), kCVReturnSuccess);
    CVOpenGLESTextureRef luma;
    EXPECT_EQ(texture(buffer, 0, GL_R8, GL_RED, 8, 4, &luma), kCVReturnSuccess);
    CVPixelBufferUnlockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
    // After the call the caller's context is current again.
    EXPECT_EQ(EAGLContext::currentContext(), mine);
    // The name belongs to the cache's context, not to the one that was current.
    EXPECT_FALSE(gles().glIsTexture(CVOpenGLESTextureGetName(luma)));
    ASSERT_TRUE(EAGLContext::setCurrentContext(context()));
    EXPECT_TRUE(gles().glIsTexture(CVOpenGLESTextureGetName(luma)));
}

TEST_F(TextureCache, ReleasedNamesComeBackOnlyAfterAFlush) {
    const CVPixelBufferRef buffer = ovrix::compat::makeBiPlanarPixelBuffer(8, 4, 64, 64);
    ASSERT_EQ(CVPixelBufferLockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly), kCVReturnSuccess);
    CVOpenGLESTextureRef first;
    ASSERT_EQ(texture(buffer, 0, GL_R8, GL_RED, 8, 4, &first), kCVReturnSuccess);
    const GLuint firstName = CVOpenGLESTextureGetName(first);
    // Dropping the last reference hands the name back to the cache as released rather than
    // deleting it.
    first = nullptr;
    EXPECT_EQ(ovrix::compat::textureCacheNames(cache).released, 1u);

    CVOpenGLESTextureRef second;
    ASSERT_EQ(texture(buffer, 0, GL_R8, GL_RED, 8, 4, &second), kCVReturnSuccess);
    // A released name is not reused before a flush, so the second texture gets a new name.
    EXPECT_NE(CVOpenGLESTextureGetName(second), firstName);
    second = nullptr;
    // The flush turns both released names into reusable ones.
    CVOpenGLESTextureCacheFlush(cache, 0);
    EXPECT_EQ(ovrix::compat::textureCacheNames(cache).reusable, 2u);

    CVOpenGLESTextureRef third;
    CVOpenGLESTextureRef fourth;
    // Both later textures take the reusable names, so the cache has generated only the first two
    // names: 2 generated, 2 live, 0 reusable.
    ASSERT_EQ(texture(buffer, 1, GL_RG8, GL_RG, 4, 2, &third), kCVReturnSuccess);
    ASSERT_EQ(texture(buffer, 0, GL_R8, GL_RED, 8, 4, &fourth), kCVReturnSuccess);
    CVPixelBufferUnlockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
    const ovrix::compat::TextureCacheNames names = ovrix::compat::textureCacheNames(cache);
    EXPECT_EQ(names.generated, 2u);
    EXPECT_EQ(names.live, 2u);
    EXPECT_EQ(names.reusable, 0u);
    // A reused name carries the new plane's size and format.
    ASSERT_TRUE(EAGLContext::setCurrentContext(context()));
    const std::vector<unsigned char> chroma = readBack(CVOpenGLESTextureGetName(third), 4, 2);
    // Index 1 is the green byte of the first texel, the second chroma byte of row 0; it matches
    // only if the reused name took the 4 by 2 two-channel plane instead of keeping the
    // single-channel luma shape.
    EXPECT_EQ(chroma[1], pixelBufferPattern(1, 0, 1));
}

TEST_F(TextureCache, ATextureOutlivesItsCacheAndItsNameGoesWithTheLastHolder) {
    const CVPixelBufferRef buffer = ovrix::compat::makeBiPlanarPixelBuffer(8, 4, 64, 64);
    ASSERT_EQ(CVPixelBufferLockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly), kCVReturnSuccess);
    CVOpenGLESTextureRef kept;
    CVOpenGLESTextureRef dropped;
    ASSERT_EQ(texture(buffer, 0, GL_R8, GL_RED, 8, 4, &kept), kCVReturnSuccess);
    ASSERT_EQ(texture(buffer, 1, GL_RG8, GL_RG, 4, 2, &dropped), kCVReturnSuccess);
    CVPixelBufferUnlockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
    const GLuint keptName = CVOpenGLESTextureGetName(kept);
    const GLuint droppedName = CVOpenGLESTextureGetName(dropped);
    // One texture is released and then the cache is destroyed: the released name goes with the
    // cache, while the held texture keeps its name.
    dropped = nullptr;
    cache = nullptr;

    // Name checks and read-backs need the cache's context current, even with the cache gone.
    ASSERT_TRUE(EAGLContext::setCurrentContext(context()));
    EXPECT_EQ(gles().glIsTexture(droppedName), GL_FALSE) << "the cache took a released name with it";
    ASSERT_EQ(gles().glIsTexture(keptName), GL_TRUE) << "a held texture keeps its name past its cache";
    EXPECT_EQ(readBack(keptName, 8, 4)[0], pixelBufferPattern(0, 0, 0));
    // Dropping the last holder deletes the name even though its cache no longer exists.
    kept = nullptr;
    EXPECT_EQ(gles().glIsTexture(keptName), GL_FALSE);
}

}  // namespace
