// Copies on the camera's serial queue while the rendering thread looks frame ids up and converts
// the frames it gets: the storage's ring, map and indices and the renderer's flags are shared by
// the two threads.
#include "platform/compat/dispatch/dispatch.h"
#include "platform/compat/metal/Metal.h"
#include "platform/ios/camera/textures/OXCameraFrameRendererMetal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

namespace {

// Three hundred copies are queued in order while the rendering thread keeps cycling through the
// same ids. Each frame the lookup returns is checked against the ring taken right after, and is
// then converted. foreignFrames counts the frames that were not found in that ring.
TEST(CameraFrameStorageThreads, CopiesOnASerialQueueWhileAnotherThreadLooksIdsUp) {
    const auto device = MTLCreateSystemDefaultDevice();
    const auto commandQueue = device->newCommandQueue();
    const auto renderer = OXCameraFrameRendererMetal::initWithMetalDevice(device);
    ASSERT_TRUE(renderer->setupRenderingForSize(CGSize{8, 4}));
    const auto luma = device->newTextureWithDescriptor(
        MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatR8Unorm, 8, 4, false));
    const auto chroma = device->newTextureWithDescriptor(
        MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatRG8Unorm, 4, 2, false));
    const auto storage = renderer->cameraFrameStorage();
    constexpr std::int64_t kCopies = 300;

    std::atomic<bool> copying{true};
    std::atomic<int> foreignFrames{0};
    std::thread rendering([&] {
        std::int64_t id = 1;
        while (copying) {
            const auto frame = std::dynamic_pointer_cast<OXCameraFrameMetal>(storage->cameraFrameForId(id));
            if (frame) {
                const auto ring = storage->cameraFrames();
                if (std::find(ring.begin(), ring.end(), frame) == ring.end()) {
                    ++foreignFrames;
                }
                frame->convertToRenderableCameraFrame();
            }
            // Ids wrap from 300 back to 1 (300 % 300 + 1), so the lookups keep hitting ids that
            // are being copied and replaced.
            id = id % kCopies + 1;
        }
    });
    const dispatch_queue_t lifecycle = dispatch_queue_create("com.ovrix.camera_lifecycle_queue", DISPATCH_QUEUE_SERIAL);
    for (std::int64_t id = 1; id <= kCopies; ++id) {
        dispatch_async(lifecycle, [&, id] { renderer->renderCameraFrameForLumaTexture(luma, chroma, id, commandQueue); });
    }
    // An empty block on the serial queue runs only after every earlier async copy, so all 300
    // copies have finished once dispatch_sync returns.
    dispatch_sync(lifecycle, [] {});
    copying = false;
    rendering.join();

    EXPECT_EQ(foreignFrames, 0);
    const auto map = storage->presentableTextureIdToFrameId();
    // Only the newest five copies keep an entry, ids 296 to 300 oldest first. The last valid frame
    // id is the oldest of them, 296.
    ASSERT_EQ(map.size(), 5u);
    EXPECT_EQ(map.front().first, kCopies - 4);
    EXPECT_EQ(map.back().first, kCopies);
    EXPECT_EQ(storage->lastValidFrameId(), kCopies - 4);
}

}  // namespace
