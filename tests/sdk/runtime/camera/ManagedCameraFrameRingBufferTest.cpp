#include "sdk/runtime/camera/ManagedCameraFrameRingBuffer.h"
#include "sdk/runtime/camera/RenderableCameraFrameBucketInternal.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace ovrix::universal_sdk {
namespace {

using ovrix::sdk::CameraFrame;
using ovrix::sdk::CameraFramePlane;
using ovrix::sdk::ManagedCameraFrame;

// Delivers one frame the way the camera service does: wrap, hand to the ring, deep copy.
// Each frame's single pixel is its id, so the frame a slot holds can be read back.
class Camera {
public:
    explicit Camera(ManagedCameraFrameRingBuffer& ring) : _ring(ring) {}

    void deliver(long id) {
        uint8_t pixel = static_cast<uint8_t>(id);
        const std::vector<CameraFramePlane> planes{CameraFramePlane(&pixel, 1, 1, 1)};
        ManagedCameraFrame frame(CameraFrame(
            id, id * 1000,
            ovrix::sdk::ColorCameraFrameMetadata(60.0f, ovrix::sdk::Size<int>{1, 1}, ovrix::sdk::CameraPosition::Back,
                                                 ovrix::sdk::ColorSpace::Grayscale, 1000),
            planes));
        _ring.newCameraFrameAvailable(frame);
        frame.lockForCopy();
        frame.copyIfNeeded();
        frame.unlockAfterCopy();
        pixel = 0xEE;  // the producer's memory is gone after delivery
    }

private:
    ManagedCameraFrameRingBuffer& _ring;
};

// The id of the frame the ring answers for `id`, read from its copied pixel; -1 for none.
long lookup(ManagedCameraFrameRingBuffer& ring, long id) {
    const std::shared_ptr<ManagedCameraFrame> frame = ring.getManagedCameraFrameForId(id);
    if (!frame) {
        return -1;
    }
    const std::vector<CameraFramePlane>& planes = frame->getRequestedData();
    EXPECT_EQ(planes.size(), 1u) << "the ring is a requestor, so its frames keep their pixels";
    EXPECT_EQ(*static_cast<const uint8_t*>(planes.at(0).getData()), static_cast<uint8_t>(frame->getId()));
    return frame->getId();
}

TEST(ManagedCameraFrameRingBuffer, NewRingAnswersNothing) {
    ManagedCameraFrameRingBuffer ring(5);
    for (long id : {-1L, 0L, 3L, 100L}) {
        EXPECT_EQ(ring.getManagedCameraFrameForId(id), nullptr);
    }
}

struct LookupCase {
    long asked;
    long answered;
};

class RingOfFiveFedZeroToSix : public testing::TestWithParam<LookupCase> {};

TEST_P(RingOfFiveFedZeroToSix, AnswersBySlot) {
    ManagedCameraFrameRingBuffer ring(5);
    Camera camera(ring);
    for (long id = 0; id <= 6; ++id) {
        camera.deliver(id);
    }
    EXPECT_EQ(lookup(ring, GetParam().asked), GetParam().answered);
}

// Ids 2..6 are held (5 in slot 0, 6 in slot 1); the slot is answered without comparing ids.
INSTANTIATE_TEST_SUITE_P(Lookups, RingOfFiveFedZeroToSix,
                         testing::Values(LookupCase{1, 6}, LookupCase{0, 5}, LookupCase{2, 2}, LookupCase{5, 5},
                                         LookupCase{6, 6}, LookupCase{9, 6}, LookupCase{-1, 6},
                                         LookupCase{-7, 6}));

TEST(ManagedCameraFrameRingBuffer, GapInIdsEmptiesEverySlot) {
    ManagedCameraFrameRingBuffer ring(5);
    Camera camera(ring);
    for (long id : {0L, 1L, 2L, 7L}) {
        camera.deliver(id);
    }
    EXPECT_EQ(lookup(ring, 0), -1);
    EXPECT_EQ(lookup(ring, 1), -1) << "its slot was emptied";
    EXPECT_EQ(lookup(ring, 2), 7) << "slot 2 now holds 7";
    EXPECT_EQ(lookup(ring, 7), 7);
    EXPECT_EQ(lookup(ring, 8), 7);
    EXPECT_EQ(lookup(ring, -1), 7);
}

TEST(ManagedCameraFrameRingBuffer, RepeatedOrRestartedIdsDropOlderFrames) {
    ManagedCameraFrameRingBuffer ring(5);
    Camera camera(ring);
    for (long id : {3L, 4L, 4L}) {
        camera.deliver(id);
    }
    EXPECT_EQ(lookup(ring, 3), -1);
    EXPECT_EQ(lookup(ring, 4), 4);
    camera.deliver(0);
    EXPECT_EQ(lookup(ring, 4), 0) << "newer than the newest gives the newest";
}

TEST(ManagedCameraFrameRingBuffer, ClearAcceptsAnyNextId) {
    ManagedCameraFrameRingBuffer ring(5);
    Camera camera(ring);
    camera.deliver(0);
    camera.deliver(1);
    ring.clear();
    EXPECT_EQ(lookup(ring, -1), -1);
    camera.deliver(42);
    EXPECT_EQ(lookup(ring, 42), 42);
    EXPECT_EQ(lookup(ring, 41), -1);
    EXPECT_EQ(lookup(ring, 1), -1) << "slot 1 was emptied by the clear";
}

TEST(ManagedCameraFrameRingBuffer, NegativeIdIsRefused) {
    test::LogCapture capture;
    ManagedCameraFrameRingBuffer ring(5);
    Camera camera(ring);
    camera.deliver(-3);
    EXPECT_EQ(ring.getManagedCameraFrameForId(-1), nullptr);
    EXPECT_EQ(capture.lines().size(), 1u);
    camera.deliver(0);
    EXPECT_EQ(lookup(ring, 0), 0);
}

TEST(ManagedCameraFrameRingBuffer, RingNeedsASlot) {
    EXPECT_THROW(ManagedCameraFrameRingBuffer(0), std::invalid_argument);
}

// The camera thread stores frames while the render thread fetches them: a fetched frame
// always holds its own pixel, whatever the writer replaces meanwhile.
TEST(ManagedCameraFrameRingBuffer, WriterAndReaderOnTwoThreads) {
    constexpr long kFrames = 300;
    ManagedCameraFrameRingBuffer ring(5);
    std::atomic<bool> done{false};
    std::mutex mutex;
    std::condition_variable firstStored;
    bool stored = false;
    std::thread writer([&] {
        Camera camera(ring);
        for (long id = 0; id < kFrames; ++id) {
            camera.deliver(id);
            if (id == 0) {
                std::lock_guard<std::mutex> lock(mutex);
                stored = true;
                firstStored.notify_one();
            }
        }
        done = true;
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        firstStored.wait(lock, [&] { return stored; });
    }
    long reads = 0;
    while (!done || reads == 0) {
        const long newest = lookup(ring, -1);
        EXPECT_GE(newest, 0);
        ++reads;
    }
    writer.join();
    EXPECT_EQ(lookup(ring, -1), kFrames - 1);
}

class RenderableCameraFrameBucketTest : public testing::Test {
protected:
    ManagedCameraFrameRingBuffer ring{5};
    Camera camera{ring};

    // The id of the frame the bucket hands out, or the error code.
    long resolve(RenderableCameraFrameBucketInternal& bucket, long id, const void** data = nullptr) {
        long result = 0;
        int calls = 0;
        bucket.getRenderableCameraFrameForId(
            id,
            [&](ovrix::sdk::RenderableCameraFrame& frame) {
                ++calls;
                const std::vector<CameraFramePlane> planes = frame.getData();
                EXPECT_EQ(planes.size(), 1u);
                result = *static_cast<const uint8_t*>(planes.at(0).getData());
                EXPECT_EQ(frame.getColorMetadata().getFrameColorSpace(), ovrix::sdk::ColorSpace::Grayscale);
                if (data != nullptr) {
                    *data = planes.at(0).getData();
                }
            },
            [&](const ovrix::sdk::Error& error) {
                ++calls;
                result = -error.getCode();
                lastError = error;
            });
        EXPECT_EQ(calls, 1) << "exactly one of the two functions";
        return result;
    }

    ovrix::sdk::Error lastError;
};

TEST_F(RenderableCameraFrameBucketTest, EmptyRingGivesTheBucketError) {
    test::LogCapture capture;
    RenderableCameraFrameBucketInternal bucket(ring);
    EXPECT_EQ(resolve(bucket, 7), -10006);
    EXPECT_EQ(lastError.getDomain(), "com.ovrix.plugin.rendering_plugin_module");
    EXPECT_EQ(lastError.getMessage(), "Unable to find renderable camera frame for the given id '7'.");
    EXPECT_EQ(capture.lines().size(), 1u) << "the error is logged when made";
}

TEST_F(RenderableCameraFrameBucketTest, MinusOneGivesTheNewestFrame) {
    camera.deliver(0);
    camera.deliver(1);
    RenderableCameraFrameBucketInternal bucket(ring);
    EXPECT_EQ(resolve(bucket, -1), 1);
}

TEST_F(RenderableCameraFrameBucketTest, OneIdGivesOneFrameForTheWholeRenderCall) {
    camera.deliver(0);
    camera.deliver(1);
    RenderableCameraFrameBucketInternal bucket(ring);
    const void* first = nullptr;
    EXPECT_EQ(resolve(bucket, 1, &first), 1);
    for (long id = 2; id <= 6; ++id) {
        camera.deliver(id);  // frame 6 takes slot 1 and frame 1 leaves the ring
    }
    const void* second = nullptr;
    EXPECT_EQ(resolve(bucket, 1, &second), 1);
    EXPECT_EQ(second, first);

    RenderableCameraFrameBucketInternal nextCall(ring);
    EXPECT_EQ(resolve(nextCall, 1), 6);
}

}  // namespace
}  // namespace ovrix::universal_sdk
