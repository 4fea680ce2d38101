// The Metal camera-frame storage behind its texture-copy renderer: which frame each frame id maps
// to as copies and lookups interleave, the fallback for ids it no longer (or never) kept, restarts
// and copies it must refuse; the blit's pixels and the proxies lookups turn into.
#include "platform/compat/metal/Metal.h"
#include "platform/ios/camera/textures/OXCameraFrameRendererMetal.h"
#include "platform/ios/camera/textures/frames/MetalYuvNv21RenderableCameraFrameProxy.h"
#include "tests/platform/ios/support/CameraFrameStorageScripts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using ovrix::test::ScriptCase;
using ovrix::test::storageScriptCases;

// Each test gets a renderer set up for a 4x2 frame, with source planes to copy from: a 4x2 R8 luma
// texture and a 2x1 RG8 chroma texture, half the luma size in each direction.
class MetalStorage : public ::testing::Test {
protected:
    // A test can call SetUp again. Each call replaces the renderer and both textures, so a fresh
    // run starts from an empty id map.
    void SetUp() override {
        renderer = OXCameraFrameRendererMetal::initWithMetalDevice(device);
        ASSERT_TRUE(renderer->setupRenderingForSize(CGSize{4, 2}));
        luma = texture(MTLPixelFormatR8Unorm, 4, 2);
        chroma = texture(MTLPixelFormatRG8Unorm, 2, 1);
    }

    std::shared_ptr<MTLTexture> texture(MTLPixelFormat format, unsigned long width, unsigned long height) const {
        return device->newTextureWithDescriptor(
            MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(format, width, height, false));
    }

    // Copies the fixture's luma and chroma planes into the storage under the given frame id, on
    // the fixture's queue.
    void copyImage(std::int64_t id) { renderer->renderCameraFrameForLumaTexture(luma, chroma, id, queue); }

    int ringIndexOf(const std::shared_ptr<OXCameraFrame>& frame) const {
        return ovrix::test::ringIndexOf(*renderer->cameraFrameStorage(), frame);
    }

    const std::shared_ptr<MTLDevice> device = MTLCreateSystemDefaultDevice();
    const std::shared_ptr<MTLCommandQueue> queue = device->newCommandQueue();
    std::shared_ptr<OXCameraFrameRendererMetal> renderer;
    std::shared_ptr<MTLTexture> luma;
    std::shared_ptr<MTLTexture> chroma;
};

// SetUp is called again before every script case. This keeps the ids and ring positions of one
// case out of the next. The first call replaces the renderer the fixture already built.
TEST_F(MetalStorage, MapsFrameIdsToRingFramesAsCopiesAndLookupsInterleave) {
    for (const ScriptCase& c : storageScriptCases()) {
        SetUp();
        ovrix::test::expectStorageScript(c, *renderer->cameraFrameStorage(), [this](std::int64_t id) { copyImage(id); });
    }
}

// Copies and lookups move currentlyDrawableTextureIndex. Copying id 1 sets it to 1. Copying id 2
// with no lookup in between leaves it at 1. Looking up id 2 and then copying id 3 moves it to 2.
// After a restart, the first copy sets it to 1 again.
TEST_F(MetalStorage, LookupsTellTheRendererToMoveOnOnlyWhileFramesExist) {
    const auto storage = renderer->metalCameraFrameStorage();
    copyImage(1);
    EXPECT_EQ(storage->currentlyDrawableTextureIndex(), 1u);
    copyImage(2);
    EXPECT_EQ(storage->currentlyDrawableTextureIndex(), 1u) << "no lookup: the same frame is written again";
    storage->cameraFrameForId(2);
    copyImage(3);
    EXPECT_EQ(storage->currentlyDrawableTextureIndex(), 2u);

    // After stop and takedown the storage has no frames. Lookups then return null, even for -1,
    // which otherwise falls back to a ring frame.
    renderer->stopCameraFrameRendering();
    renderer->takeDownRendering();
    EXPECT_EQ(storage->cameraFrameForId(3), nullptr);
    EXPECT_EQ(storage->cameraFrameForId(-1), nullptr);
    ASSERT_TRUE(renderer->setupRenderingForSize(CGSize{4, 2}));
    copyImage(4);
    // The lookup of 3 and -1 made while no frames existed does not advance the index. So copying 4
    // after the restart lands at 1, as the first copy of a run does.
    EXPECT_EQ(storage->currentlyDrawableTextureIndex(), 1u)
        << "the first copy of a run moves on once; a lookup without frames does not count";
}

// Before the restart the storage knows ids 1 and 2. Setting up again at another size (8x4) resets
// lastValidFrameId to 0 and empties the id map. A lookup of 2 then returns null, and -1 falls back
// to ring frame 0.
TEST_F(MetalStorage, ARestartForgetsTheIdsOfTheEarlierRun) {
    copyImage(1);
    renderer->cameraFrameStorage()->cameraFrameForId(1);
    copyImage(2);
    renderer->stopCameraFrameRendering();
    renderer->takeDownRendering();
    ASSERT_TRUE(renderer->setupRenderingForSize(CGSize{8, 4}));
    const auto storage = renderer->cameraFrameStorage();
    EXPECT_EQ(storage->lastValidFrameId(), 0);
    EXPECT_TRUE(storage->presentableTextureIdToFrameId().empty());
    EXPECT_EQ(storage->cameraFrameForId(2), nullptr) << "no frame of the earlier run (of another size) is drawn";
    EXPECT_EQ(ringIndexOf(storage->cameraFrameForId(-1)), 0);
}

// Five source pairs are tried in turn: missing luma, missing chroma, luma one texel narrower than
// the 4x2 frame, chroma of height 0, and chroma in R8 where RG8 is expected. Each one must leave
// no frame and no id mapping.
TEST_F(MetalStorage, RefusesSourcesMissingSmallerOrOfAnotherFormat) {
    const std::vector<std::pair<std::shared_ptr<MTLTexture>, std::shared_ptr<MTLTexture>>> sources = {
        {nullptr, chroma},
        {luma, nullptr},
        {texture(MTLPixelFormatR8Unorm, 3, 2), chroma},
        {luma, texture(MTLPixelFormatRG8Unorm, 2, 0)},
        {luma, texture(MTLPixelFormatR8Unorm, 2, 1)},
    };
    for (std::size_t i = 0; i < sources.size(); ++i) {
        renderer->renderCameraFrameForLumaTexture(sources[i].first, sources[i].second, 1, queue);
        EXPECT_FALSE(renderer->hasCameraFrame()) << "source " << i;
        EXPECT_TRUE(renderer->cameraFrameStorage()->presentableTextureIdToFrameId().empty()) << "source " << i;
    }
    // With valid planes but no command queue, no id is recorded and ring frame 0 stays not ready.
    renderer->renderCameraFrameForLumaTexture(luma, chroma, 1, nullptr);
    EXPECT_TRUE(renderer->cameraFrameStorage()->presentableTextureIdToFrameId().empty());
    const auto frame = std::dynamic_pointer_cast<OXCameraFrameMetal>(renderer->cameraFrameStorage()->cameraFrames()[0]);
    EXPECT_FALSE(frame->ready());
}

// Setup is refused for a zero width. It is also refused for a renderer made without a device,
// which then has no frames in its storage.
TEST(MetalCopyRenderer, SetUpNeedsALiveDeviceAndASize) {
    auto device = std::make_shared<std::shared_ptr<MTLDevice>>(MTLCreateSystemDefaultDevice());
    const auto renderer = OXCameraFrameRendererMetal::initWithMetalDevice(*device);
    EXPECT_FALSE(renderer->setupRenderingForSize(CGSize{0, 480}));
    EXPECT_FALSE(renderer->isCameraFrameRenderingSetup());
    const auto orphan = OXCameraFrameRendererMetal::initWithMetalDevice(nullptr);
    EXPECT_FALSE(orphan->setupRenderingForSize(CGSize{640, 480}));
    EXPECT_FALSE(orphan->cameraFrameStorage()->hasCameraFrames());
}

TEST_F(MetalStorage, BlitsTheSourcePlanesIntoTheDrawableFrameAndConvertsToAProxy) {
    const std::vector<unsigned char> lumaBytes = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::vector<unsigned char> chromaBytes = {9, 10, 11, 12};
    // The row pitch is 4 bytes for both planes: luma has 4 texels of 1 byte, chroma has 2 texels
    // of 2 bytes.
    luma->replaceRegion(MTLRegionMake2D(0, 0, 4, 2), 0, lumaBytes.data(), 4);
    chroma->replaceRegion(MTLRegionMake2D(0, 0, 2, 1), 0, chromaBytes.data(), 4);

    const auto storage = renderer->metalCameraFrameStorage();
    // Ring frame 1 is converted before any copy. Its proxy exists but is not ready for use.
    const auto never = std::dynamic_pointer_cast<OXCameraFrameMetal>(storage->cameraFrames()[1]);
    const auto unready = never->convertToRenderableCameraFrame();
    ASSERT_NE(unready, nullptr);
    EXPECT_FALSE(unready->readyForUse()) << "a frame never copied into is not drawn";

    copyImage(1);
    const auto frame = std::dynamic_pointer_cast<OXCameraFrameMetal>(storage->cameraFrameForId(1));
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->ready());
    // The blit copies both planes byte for byte: luma reads back as 1..8 and chroma as 9..12.
    std::vector<unsigned char> read(8);
    frame->lumaTexture()->getBytes(read.data(), 4, MTLRegionMake2D(0, 0, 4, 2), 0);
    EXPECT_EQ(read, lumaBytes);
    read.resize(4);
    frame->chromaTexture()->getBytes(read.data(), 4, MTLRegionMake2D(0, 0, 2, 1), 0);
    EXPECT_EQ(read, chromaBytes);

    const auto converted = frame->convertToRenderableCameraFrame();
    const auto proxy = std::dynamic_pointer_cast<ovrix::apple::MetalYuvNv21RenderableCameraFrameProxy>(converted);
    ASSERT_NE(proxy, nullptr);
    EXPECT_TRUE(proxy->readyForUse());
    EXPECT_EQ(proxy->getFrameSize().width, 4);
    EXPECT_EQ(proxy->getFrameSize().height, 2);
    EXPECT_EQ(proxy->lumaTexture(), frame->lumaTexture());
    EXPECT_EQ(proxy->chromaTexture(), frame->chromaTexture());
    // While the first proxy is still held, converting the same frame again returns a different
    // object.
    EXPECT_NE(frame->convertToRenderableCameraFrame(), converted) << "a proxy still held is not handed out twice";
}

}  // namespace
