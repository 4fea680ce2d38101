// The camera at its own pace (30 frames a second from the rig's thread) through the Apple camera
// module and both video camera systems: every hand-off on the lifecycle queue with the pixel
// buffer's locks balanced, and OpenGL ES resources released and set up again from another thread
// while samples flow.
#include "platform/compat/dispatch/queue.h"
#include "platform/ios/camera/textures/OXVideoCameraSystemOpenGLES.h"
#include "tests/platform/ios/support/CameraModuleRig.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using ovrix::test::CameraSystemApi;
using ovrix::test::eventually;

// Label of the queue that both tests expect every frame notification to run on; each notifier call
// compares its current-queue label against it.
constexpr char kLifecycleQueue[] = "com.ovrix.camera_lifecycle_queue";

// Fixture over the camera module rig whose callbacks run off the test thread. The frame notifier
// appends to seen_ and the frame source appends to buffers, both under mutex. readStorage is
// atomic so the test thread can turn texel reads on while frames are still arriving.
class VideoCameraSystemThreads : public ovrix::test::CameraModuleRig {
protected:
    // Frames as the notifier saw them.
    struct Seen {
        long id;
        std::string queue;
        bool inStorage;
        int storageLuma;
        int planeLuma;
    };

    // Installs the frame notifier. Each call captures the frame id, the label of the queue it runs
    // on, whether the module still finds the frame by id, and the first byte of plane 0.
    // storageLuma stays -1 unless readStorage is set; then it is the storage texel for that id, or
    // -1 when none comes back. The Seen is built outside the lock, so only the push is serialized.
    void record(bool readTexels) {
        readStorage = readTexels;
        module->setCameraFrameNotifier([this](const ovrix::sdk::CameraFrame& frame) {
            Seen seen{frame.getId(), dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL),
                      module->getCameraFrameForId(frame.getId()) != nullptr, -1,
                      *static_cast<const std::uint8_t*>(frame.getColorData()[0].getData())};
            // Read on every frame rather than captured when record() runs, so a test can switch
            // texel reads on later.
            if (readStorage) {
                seen.storageLuma = storageLumaTexel(frame.getId()).value_or(-1);
            }
            const std::lock_guard<std::mutex> lock(mutex);
            seen_.push_back(seen);
        });
    }
    // Locked because the notifier appends from the lifecycle queue while the test thread polls.
    std::size_t count() const {
        const std::lock_guard<std::mutex> lock(mutex);
        return seen_.size();
    }
    // Keeps the first buffers the rig fills, to look at their locks afterwards.
    void keepBuffers(std::size_t limit) {
        // Fills plane 0 with the rig's luma for this sample index and plane 1 with 128. The fill
        // size is bytes per row times height, so row padding is filled too. Only the first limit
        // buffers are kept.
        rig().setFrameSource([this, limit](std::size_t index, const CVPixelBufferRef& buffer) {
            for (std::size_t plane = 0; plane < 2; ++plane) {
                std::memset(CVPixelBufferGetBaseAddressOfPlane(buffer, plane), plane == 0 ? lumaOfSample(index) : 128,
                            CVPixelBufferGetBytesPerRowOfPlane(buffer, plane) * CVPixelBufferGetHeightOfPlane(buffer, plane));
            }
            const std::lock_guard<std::mutex> lock(mutex);
            if (buffers.size() < limit) {
                buffers.push_back(buffer);
            }
        });
    }

    mutable std::mutex mutex;
    std::vector<Seen> seen_;
    std::vector<CVPixelBufferRef> buffers;
    std::atomic<bool> readStorage{false};
};

TEST_F(VideoCameraSystemThreads, ThirtyFramesASecondHandOffOnTheLifecycleQueueWithBalancedLocks) {
    // Each API builds its own system; when one cannot be built, the test prints the reason and
    // moves to the next API instead of skipping the whole test.
    for (CameraSystemApi systemApi : {CameraSystemApi::OpenGLES, CameraSystemApi::Metal}) {
        SCOPED_TRACE(ovrix::test::apiName(systemApi));
        if (!build(systemApi, false, 320, 240)) {
            std::printf("skipped: %s\n", skipReason.c_str());
            continue;
        }
        {
            // Clears what the previous API's pass left, before the new callbacks are installed.
            const std::lock_guard<std::mutex> lock(mutex);
            seen_.clear();
            buffers.clear();
        }
        keepBuffers(4);
        record(true);
        startAndWait();
        ASSERT_TRUE(eventually([this] { return count() >= 6; }));
        stopAndWait();

        // stopAndWait has already returned, so no callback should append while these vectors are
        // read.
        const std::lock_guard<std::mutex> lock(mutex);
        for (std::size_t i = 0; i < seen_.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(seen_[i].queue, kLifecycleQueue);
            // Ids must strictly increase in notification order; a repeated or reordered frame
            // fails here.
            if (i > 0) {
                EXPECT_GT(seen_[i].id, seen_[i - 1].id);
            }
            EXPECT_TRUE(seen_[i].inStorage);
            // The texel read back from storage must equal the byte the frame source wrote into
            // plane 0 for that sample.
            EXPECT_EQ(seen_[i].storageLuma, seen_[i].planeLuma);
        }
        // After stop, each kept buffer must hold no lock, and every read-only lock must be matched
        // by an unlock.
        for (const CVPixelBufferRef& buffer : buffers) {
            const ovrix::compat::PixelBufferLocks locks = ovrix::compat::pixelBufferLocks(buffer);
            EXPECT_EQ(locks.held, 0u);
            EXPECT_EQ(locks.readOnlyLocks, locks.unlocks);
        }
        buffers.clear();
    }
}

TEST_F(VideoCameraSystemThreads, OpenGLESResourcesGoAndComeBackFromAnotherThreadWhileSamplesFlow) {
    // Small frames: each set-up makes the five storage frames again.
    if (!build(CameraSystemApi::OpenGLES, false, 320, 240)) {
        GTEST_SKIP() << skipReason;
    }
    // The cast reaches the OpenGL ES release and set-up calls, which the base system type does not
    // expose.
    const auto gles = std::dynamic_pointer_cast<OXVideoCameraSystemOpenGLES>(system);
    // Texels are not read while the resources are being churned, since storage may be torn down at
    // any point.
    record(false);
    startAndWait();
    ASSERT_TRUE(eventually([this] { return count() >= 2; }));
    // Four release/set-up cycles run on a thread other than the test's while the camera keeps
    // delivering. The yield gives frames a chance to arrive between a release and the next set-up.
    std::thread app([&gles] {
        for (int i = 0; i < 4; ++i) {
            gles->releaseOpenGLESResources();
            std::this_thread::yield();
            gles->setupOpenGLESResources();
        }
    });
    app.join();
    // Set up again: the next samples land in the storage with their own pixels.
    const std::size_t before = count();
    readStorage = true;
    // Three frames counted after the churn, read with storage on, make sure frames pass through
    // the rebuilt resources.
    ASSERT_TRUE(eventually([this, before] { return count() >= before + 3; }));
    stopAndWait();
    // Stopping must leave the capture handler without a texture cache.
    EXPECT_TRUE(gles->openGLESCaptureDataOutputHandler()->textureCache() == nullptr);
    const std::lock_guard<std::mutex> lock(mutex);
    // The last frame was recorded with readStorage on, so its storage texel must match its plane.
    const Seen& last = seen_.back();
    EXPECT_TRUE(last.inStorage);
    EXPECT_EQ(last.storageLuma, last.planeLuma);
    EXPECT_EQ(last.queue, kLifecycleQueue);
}

}  // namespace
