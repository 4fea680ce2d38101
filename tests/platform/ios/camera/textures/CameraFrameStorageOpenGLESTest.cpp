// The OpenGL ES camera-frame storage behind its texture-copy renderer: the same id scripts as the
// Metal one, the pixels a copy draws into the drawable frame (read back), the texture formats the
// options choose, frames never drawn into and a copy program that does not link.
#include "platform/compat/egl/GlesApi.h"
#include "platform/ios/camera/textures/OXCameraFrameRendererOpenGLES.h"
#include "platform/ios/camera/textures/frames/OpenGLESYuvNv21RenderableCameraFrameProxy.h"
#include "tests/platform/ios/support/CameraFrameStorageScripts.h"
#include "tests/platform/ios/support/GlesContextFixture.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace {

using ovrix::compat::gles;

// Supplies the current EAGL context as the renderer's context. It gives the renderer an extension
// manager only when one-component textures are asked for, and null otherwise.
class CopyRendererOwner : public OXCameraFrameRendererOpenGLESDelegate {
public:
    explicit CopyRendererOwner(bool oneComponentTextures) {
        if (oneComponentTextures) {
            extensions = std::make_shared<OXOpenGLESExtensionManager>();
            // Registers the one-component texture format extension and marks the capabilities as
            // already read. The copy test then expects storage that uses one-component textures.
            extensions->setOpenGLESExtension({"GL_OES_something", kOXOpenGLESExtension_OneComponentTextureFormat});
            extensions->setHasReadOpenGLCapabilities(true);
        }
    }
    std::shared_ptr<EAGLContext> eaglContextForCameraFrameRenderer(OXCameraFrameRendererOpenGLES*) override {
        return EAGLContext::currentContext();
    }
    std::shared_ptr<OXOpenGLESExtensionManager> openGLESExtensionManagerForCameraFrameRenderer(
        OXCameraFrameRendererOpenGLES*) override {
        return extensions;
    }

    std::shared_ptr<OXOpenGLESExtensionManager> extensions;
};

// Uploads the bytes as GL_R8 when the format is GL_RED, and as GL_RG8 otherwise. Unpack alignment
// is 1 during the upload so rows of any byte width are read tightly. It is then set back to 4, the
// GL default.
unsigned sourceTexture(GLenum format, int width, int height, const std::vector<unsigned char>& bytes) {
    GLuint texture = 0;
    gles().glGenTextures(1, &texture);
    gles().glBindTexture(GL_TEXTURE_2D, texture);
    gles().glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gles().glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format == GL_RED ? GL_R8 : GL_RG8), width, height, 0,
                        format, GL_UNSIGNED_BYTE, bytes.data());
    gles().glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    return texture;
}

// The texture's pixels as RGBA, rows bottom first.
std::vector<std::array<int, 4>> readBack(unsigned texture, int width, int height) {
    GLint previous = 0;
    gles().glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    GLuint framebuffer = 0;
    gles().glGenFramebuffers(1, &framebuffer);
    gles().glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gles().glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    std::vector<unsigned char> rgba(static_cast<std::size_t>(width * height * 4));
    gles().glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    gles().glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    gles().glDeleteFramebuffers(1, &framebuffer);
    std::vector<std::array<int, 4>> pixels;
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        pixels.push_back({rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]});
    }
    return pixels;
}

// Each test makes its renderer through makeRenderer. Source textures are collected in sources so
// TearDown can delete them, together with the renderer's GL resources, before the base fixture's
// TearDown runs.
class OpenGLESStorage : public ovrix::test::GlesContextFixture {
protected:
    // Replaces the owner and renderer, sets up for the given size, then starts rendering. A failed
    // setup returns only from this helper, through ASSERT.
    void makeRenderer(bool oneComponentTextures, CGSize size = CGSize{4, 2}) {
        owner = std::make_shared<CopyRendererOwner>(oneComponentTextures);
        renderer = OXCameraFrameRendererOpenGLES::initWithDelegate(owner);
        ASSERT_TRUE(renderer->setupRenderingForSize(size));
        renderer->startCameraFrameRendering();
    }
    void TearDown() override {
        if (renderer) {
            renderer->releaseOpenGLESResources();
        }
        for (unsigned texture : sources) {
            gles().glDeleteTextures(1, &texture);
        }
        ovrix::test::GlesContextFixture::TearDown();
    }
    unsigned source(GLenum format, int width, int height, const std::vector<unsigned char>& bytes) {
        sources.push_back(sourceTexture(format, width, height, bytes));
        return sources.back();
    }

    std::shared_ptr<CopyRendererOwner> owner;
    std::shared_ptr<OXCameraFrameRendererOpenGLES> renderer;
    std::vector<unsigned> sources;
};

// The two source planes are made once and reused by every script case. Each case builds a new
// renderer and releases its resources afterwards.
TEST_F(OpenGLESStorage, MapsFrameIdsToRingFramesAsCopiesAndLookupsInterleave) {
    const std::vector<unsigned char> bytes(8, 50);
    const unsigned luma = source(GL_RED, 4, 2, bytes);
    const unsigned chroma = source(GL_RG, 2, 1, bytes);
    for (const ovrix::test::ScriptCase& c : ovrix::test::storageScriptCases()) {
        makeRenderer(false);
        ovrix::test::expectStorageScript(c, *renderer->cameraFrameStorage(), [&](std::int64_t id) {
            renderer->renderCameraFrameForLumaTexture(luma, chroma, id);
        });
        renderer->releaseOpenGLESResources();
    }
}

TEST_F(OpenGLESStorage, ACopyLandsInTheDrawableFrameInTheFormatTheOptionsChoose) {
    struct Case {
        bool oneComponent;
        GLenum lumaFormat;
        GLenum chromaFormat;
    };
    const std::vector<unsigned char> lumaBytes = {10, 20, 30, 40, 50, 60, 70, 80};
    const std::vector<unsigned char> chromaBytes = {100, 200, 100, 200};
    // There are two option sets: without an extension manager, RGB textures; with the
    // one-component extension, GL_RED luma and GL_RG chroma. Only chromaFormat is read below.
    for (const Case& c : {Case{false, GL_RGB, GL_RGB}, Case{true, GL_RED, GL_RG}}) {
        SCOPED_TRACE(c.oneComponent ? "one-component textures" : "RGB textures");
        makeRenderer(c.oneComponent);
        const auto storage = renderer->openGLESCameraFrameStorage();
        EXPECT_EQ(storage->shouldUseOneComponenetTextures(), c.oneComponent);
        EXPECT_FALSE(storage->shouldCreateFramebufferForEachCameraFrame());
        // Ring frame 0 is the drawable frame. Before any copy it converts to null. The copy under
        // id 1 must land in this same frame.
        const auto drawable = std::static_pointer_cast<OXCameraFrameOpenGLES>(storage->cameraFrames()[0]);
        EXPECT_EQ(drawable->convertToRenderableCameraFrame(), nullptr) << "never drawn into";

        renderer->renderCameraFrameForLumaTexture(source(GL_RED, 4, 2, lumaBytes), source(GL_RG, 2, 1, chromaBytes), 1);
        const auto frame = std::static_pointer_cast<OXCameraFrameOpenGLES>(storage->cameraFrameForId(1));
        ASSERT_EQ(frame, drawable);
        EXPECT_EQ(gles().glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        const auto luma = readBack(frame->lumaTexture(), 4, 2);
        // The chroma plane is read back at 4x2, the full frame size. Every texel should carry the
        // 2x1 source's red 100 and green 200, within 1. The green check runs for both listed
        // chroma formats.
        const auto chroma = readBack(frame->chromaTexture(), 4, 2);
        ASSERT_EQ(luma.size(), 8u);
        ASSERT_EQ(chroma.size(), 8u) << "the chroma texture has the full frame size";
        for (std::size_t i = 0; i < 8; ++i) {
            EXPECT_NEAR(luma[i][0], lumaBytes[i], 1) << "luma texel " << i;
            EXPECT_NEAR(chroma[i][0], 100, 1) << "chroma texel " << i;
            if (c.chromaFormat == GL_RG || c.chromaFormat == GL_RGB) {
                EXPECT_NEAR(chroma[i][1], 200, 1) << "chroma texel " << i;
            }
        }
        const auto proxy = std::dynamic_pointer_cast<ovrix::universal_sdk::OpenGLESYuvNv21RenderableCameraFrameProxy>(
            frame->convertToRenderableCameraFrame());
        ASSERT_NE(proxy, nullptr);
        EXPECT_TRUE(proxy->readyForUse());
        EXPECT_EQ(proxy->getFrameSize().width, 4);
        renderer->releaseOpenGLESResources();
        // Releasing the renderer's GL resources leaves the same frame converting to null.
        EXPECT_EQ(frame->convertToRenderableCameraFrame(), nullptr) << "released frames have no data";
    }
}

// A storage built with no options has both settings off. One built with both keys set to true has
// both on. The key constant's exact text is checked as written.
TEST_F(OpenGLESStorage, StorageOptionsAreReadFromTheKeysPresent) {
    const OXCameraFrameStorageOpenGLES none;
    EXPECT_FALSE(none.shouldCreateFramebufferForEachCameraFrame());
    EXPECT_FALSE(none.shouldUseOneComponenetTextures());
    const OXCameraFrameStorageOpenGLES both({{kOXCameraFrameStoragePropertyUseSeperateFramebufferForEachCameraFrame, true},
                                             {kOXCameraFrameStoragePropertyUseOneComponentTextures, true}});
    EXPECT_TRUE(both.shouldCreateFramebufferForEachCameraFrame());
    EXPECT_TRUE(both.shouldUseOneComponenetTextures());
    EXPECT_STREQ(kOXCameraFrameStoragePropertyUseOneComponentTextures,
                 "kOXCameraFrameStoragePropertyUseOneComponenetTextures");
}

// With no current context, setup fails and the storage stays without frames. A later copy of
// texture names 1 and 2 records no frame id.
TEST(OpenGLESCopyRenderer, SetUpIsRefusedWhenTheCopyProgramDoesNotLink) {
    // Without a current context nothing compiles or links.
    EAGLContext::setCurrentContext(nullptr);
    const auto owner = std::make_shared<CopyRendererOwner>(false);
    const auto renderer = OXCameraFrameRendererOpenGLES::initWithDelegate(owner);
    EXPECT_FALSE(renderer->setupRenderingForSize(CGSize{4, 2}));
    EXPECT_FALSE(renderer->isCameraFrameRenderingSetup());
    EXPECT_FALSE(renderer->cameraFrameStorage()->hasCameraFrames());
    renderer->renderCameraFrameForLumaTexture(1, 2, 1);
    EXPECT_TRUE(renderer->cameraFrameStorage()->presentableTextureIdToFrameId().empty());
}

}  // namespace
