// The OpenGL ES capture upload's textures on every way out: samples whose chroma plane is too
// short for a texture give theirs back to the cache as full samples do, so a camera that keeps
// sending them holds no more textures than one.
#include "platform/compat/corevideo/CVOpenGLESTextureCache.h"
#include "platform/compat/corevideo/CVPixelBuffer.h"
#include "platform/compat/eagl/EAGL.h"
#include "platform/ios/camera/textures/OXCaptureDataOutputHandlerOpenGLES.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace capture_upload_test {

// The owner the handler asks for its context and block: a fixed context, and a block that counts
// the samples it is handed.
class HandlerOwner : public OXCaptureDataOutputHandlerOpenGLESDelegate {
public:
    explicit HandlerOwner(std::shared_ptr<EAGLContext> context) : context(std::move(context)) {}
    std::shared_ptr<EAGLContext> eaglContextForCaptureDataOutputHandler(OXCaptureDataOutputHandler*) override {
        return context;
    }
    OXCaptureDataOutputHandlerOpenGLESBlock openGLESCaptureDataOutputHandlerForCaptureDataOutputHandler(
        OXCaptureDataOutputHandler*) override {
        return [this](std::int64_t, const CVOpenGLESTextureRef&, const CVOpenGLESTextureRef&) { ++handed; };
    }

    std::shared_ptr<EAGLContext> context;
    int handed = 0;
};

TEST(CaptureDataOutputHandlerOpenGLES, SamplesWithAShortChromaPlaneLetTheirTexturesGo) {
    const std::shared_ptr<EAGLContext> context = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES3);
    if (!context) {
        GTEST_SKIP() << ovrix::compat::eaglUnavailableReason();
    }
    const auto owner = std::make_shared<HandlerOwner>(context);
    const std::shared_ptr<OXCaptureDataOutputHandlerOpenGLES> handler = OXCaptureDataOutputHandlerOpenGLES::initWithDelegate(owner);
    handler->setupDataOutputTextureCache();
    ASSERT_TRUE(handler->textureCache());

    // 1024 x 768 whose chroma plane has 100 rows where a texture of the sample takes 384.
    const CVPixelBufferRef shortChroma = ovrix::compat::makePixelBuffer(
        kCVPixelFormatType_420YpCbCr8BiPlanarFullRange, 1024, 768, {{1024, 768, 1024}, {512, 100, 1024}});
    const CVPixelBufferRef full = ovrix::compat::makeBiPlanarPixelBuffer(1024, 768, 1024, 1024);
    ASSERT_TRUE(shortChroma);
    ASSERT_EQ(CVPixelBufferLockBaseAddress(shortChroma, kCVPixelBufferLock_ReadOnly), kCVReturnSuccess);
    ASSERT_EQ(CVPixelBufferLockBaseAddress(full, kCVPixelBufferLock_ReadOnly), kCVReturnSuccess);
    for (std::int64_t id = 1; id <= 200; ++id) {
        handler->processImageBuffer(id % 50 == 1 ? full : shortChroma, id);
    }
    CVPixelBufferUnlockBaseAddress(shortChroma, kCVPixelBufferLock_ReadOnly);
    CVPixelBufferUnlockBaseAddress(full, kCVPixelBufferLock_ReadOnly);

    EXPECT_EQ(owner->handed, 4) << "only full samples reach the block";
    const ovrix::compat::TextureCacheNames names = ovrix::compat::textureCacheNames(handler->textureCache());
    EXPECT_EQ(names.live + names.released, 0u) << "every texture back in the cache";
    EXPECT_EQ(names.generated, 2u) << "one luma and one chroma texture serve all 200 samples";
    handler->destroyDataOutputTextureCache();
}

}  // namespace capture_upload_test
