#include "platform/compat/dispatch/queue.h"
#include "platform/ios/OXACSGCDQueueManager.h"
#include "platform/ios/camera/capture/OXVideoCamera.h"
#include "tests/platform/ios/support/CaptureEventLog.h"
#include "tests/platform/ios/support/CaptureRigFixture.h"
#include "tests/platform/ios/support/VideoCameraDoubles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using ovrix::compat::CaptureRig;
using ovrix::test::CaptureEvent;
using ovrix::test::CaptureEventLog;
using ovrix::test::RecordingVideoCameraDelegate;
using ovrix::test::RecordingVideoCameraSystem;

class VideoCameraThreads : public ovrix::test::CaptureRigFixture {
protected:
    void SetUp() override {
        CaptureRigFixture::SetUp();
        CaptureRig::Device back = camera("back.1");
        // Small frames: the threads' work, not the pixels, is what these tests are about.
        back.formats[0].width = 640;
        back.formats[0].height = 480;
        rig().addDevice(back);
        videoCamera = OXVideoCamera::initWithSystem(system, queues, delegate);
        moveTo(*videoCamera->captureDevice(), AVCaptureDevicePositionBack);
    }

    void TearDown() override {
        videoCamera.reset();
        CaptureRigFixture::TearDown();
    }

    void flushCaptureQueue() const { dispatch_sync(videoCamera->captureManager()->outputQueue(), [] {}); }

    const std::shared_ptr<CaptureEventLog> log = std::make_shared<CaptureEventLog>();
    const std::shared_ptr<RecordingVideoCameraSystem> system = std::make_shared<RecordingVideoCameraSystem>(log);
    const std::shared_ptr<RecordingVideoCameraDelegate> delegate = std::make_shared<RecordingVideoCameraDelegate>(log);
    const std::shared_ptr<OXACSGCDQueueManager> queues = std::make_shared<OXACSGCDQueueManager>();
    std::shared_ptr<OXVideoCamera> videoCamera;
};

// Every pixel buffer the frame source saw was unlocked as often as it was locked.
void expectBalancedLocks(const std::vector<CVPixelBufferRef>& buffers) {
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        const ovrix::compat::PixelBufferLocks locks = ovrix::compat::pixelBufferLocks(buffers[i]);
        EXPECT_EQ(locks.held, 0u) << i;
        EXPECT_EQ(locks.readOnlyLocks, locks.unlocks) << i;
        EXPECT_LE(locks.readOnlyLocks, 1u) << i;
    }
}

// The camera's own pace: samples come every 1/30 s while the delegate needs 50 ms for each, so
// the output drops those that come while it works; one sample is in the hand-off at a time.
TEST_F(VideoCameraThreads, ThirtyFramesASecondIntoADelegateThatTakesFiftyMillisecondsDropsThoseInBetween) {
    constexpr std::size_t kDelivered = 8;
    constexpr std::size_t kKeptBuffers = 8;
    std::mutex keptMutex;
    std::vector<CVPixelBufferRef> kept;
    rig().setFrameSource([&](std::size_t, const CVPixelBufferRef& buffer) {
        std::lock_guard<std::mutex> lock(keptMutex);
        if (kept.size() < kKeptBuffers) {
            kept.push_back(buffer);
        }
    });
    std::atomic<int> inHandOff{0};
    std::atomic<int> mostInHandOff{0};
    delegate->setSampleHook([&](OXVideoCamera&, const CVPixelBufferRef&, int64_t) {
        const int now = ++inHandOff;
        int most = mostInHandOff.load();
        while (now > most && !mostInHandOff.compare_exchange_weak(most, now)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        --inHandOff;
    });
    ASSERT_TRUE(videoCamera->startCapturing(nullptr));
    ASSERT_TRUE(log->waitFor("delegate.sample", kDelivered));
    videoCamera->stopCapturing(nullptr);
    flushCaptureQueue();
    // After the stop no sample is made any more; what is on its way has arrived.
    const CaptureRig::SampleCounts counts = rig().sampleCounts();
    flushCaptureQueue();

    const std::vector<CaptureEvent> samples = log->named("delegate.sample");
    std::printf("made %zu, dropped %zu, handed on %zu\n", counts.made, counts.dropped, samples.size());
    EXPECT_EQ(mostInHandOff.load(), 1) << "never two samples in the hand-off";
    EXPECT_GE(counts.dropped, 1u);
    EXPECT_GE(counts.dropped * 4, samples.size()) << "at 30 per second into 50 ms, about every other one";
    EXPECT_LE(samples.size() + counts.dropped, counts.made);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Dropped samples never reach the manager: the ids have no gaps; the times do.
        EXPECT_EQ(samples[i].frameId, static_cast<int64_t>(i + 1));
        EXPECT_EQ(samples[i].time.value % (1000000000 / 30), 0);
        EXPECT_EQ(samples[i].locks.readOnlyLocks, 1u);
        EXPECT_EQ(samples[i].locks.held, 1u);
        if (i > 0) {
            EXPECT_GT(samples[i].time.value, samples[i - 1].time.value);
        }
    }
    std::lock_guard<std::mutex> lock(keptMutex);
    expectBalancedLocks(kept);
}

// Two threads start and stop the camera over and over while a third delivers samples as fast as
// they are taken: every lifecycle step and every hand-off stays whole, and nothing races.
TEST_F(VideoCameraThreads, StartsAndStopsFromTwoThreadsWhileSamplesFlow) {
    rig().setManualDelivery(true);
    // At least this many rounds each, and on until this many samples were handed on (a bound of
    // rounds keeps a camera that hands on nothing from running forever).
    constexpr int kRounds = 20;
    constexpr std::size_t kHandedOn = 10;
    constexpr int kMostRounds = 500;
    std::atomic<bool> done{false};
    std::atomic<int> startedHandlers{0};
    std::atomic<int> stoppedHandlers{0};
    std::thread feeder([&] {
        while (!done.load()) {
            if (!CaptureRig::shared().deliverSample()) {
                std::this_thread::yield();
            }
        }
    });
    const auto cycle = [&](bool stopFirst) {
        for (int i = 0; i < kMostRounds && (i < kRounds || log->count("delegate.sample") < kHandedOn); ++i) {
            if (stopFirst) {
                videoCamera->stopCapturing([&] { ++stoppedHandlers; });
            }
            videoCamera->startCapturing([&] { ++startedHandlers; });
            // Some time for samples to flow.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (!stopFirst) {
                videoCamera->stopCapturing([&] { ++stoppedHandlers; });
            }
            if (i % 4 == 0) {
                videoCamera->restartCapturing();
            }
        }
    };
    std::thread first(cycle, false);
    std::thread second(cycle, true);
    first.join();
    second.join();
    done = true;
    feeder.join();
    videoCamera->stopCapturing(nullptr);
    flushCaptureQueue();

    EXPECT_FALSE(videoCamera->isCapturingRunning());
    EXPECT_FALSE(videoCamera->isVideoCameraRunning());
    EXPECT_GT(startedHandlers.load(), 0);
    EXPECT_GT(stoppedHandlers.load(), 0);
    const std::vector<CaptureEvent> toSystem = log->named("system.sample");
    const std::vector<CaptureEvent> toDelegate = log->named("delegate.sample");
    EXPECT_GE(toDelegate.size(), kHandedOn);
    ASSERT_EQ(toSystem.size(), toDelegate.size());
    for (std::size_t i = 0; i < toDelegate.size(); ++i) {
        EXPECT_EQ(toSystem[i].frameId, toDelegate[i].frameId);
        EXPECT_EQ(toDelegate[i].locks.readOnlyLocks, 1u);
        EXPECT_EQ(toDelegate[i].locks.held, 1u);
        if (i > 0) {
            EXPECT_GT(toDelegate[i].frameId, toDelegate[i - 1].frameId);
        }
    }
    std::printf("%lld samples let through, %zu handed on, %d starts and %d stops reported\n",
                static_cast<long long>(videoCamera->captureManager()->frameId()), toDelegate.size(),
                startedHandlers.load(), stoppedHandlers.load());
}

}  // namespace
