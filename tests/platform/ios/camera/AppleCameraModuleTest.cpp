// The Apple camera module over the capture rig with both video camera systems: the frames it
// hands the core (planes into the locked pixel buffer, ids, device, metadata, timestamps) and the
// storage texture registered under each id, its start and stop completions and lifecycle
// handlers, runtime errors, frames without a notifier, and destruction with a did-stop pending.
#include "platform/compat/avfoundation/AVError.h"
#include "platform/compat/dispatch/queue.h"
#include "platform/ios/camera/AppleCameraModuleInternal.h"
#include "platform/ios/camera/OXVideoCameraDelegateConnector.h"
#include "tests/platform/ios/support/CameraModuleRig.h"
#include "tests/support/Gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using ovrix::test::CameraSystemApi;

// What the notifier saw of one frame, while the frame was alive.
struct SeenFrame {
    // colorSpace and firstLumaByte start at -1 so that a value never set stays distinguishable
    // from a real one.
    long id = 0;
    std::string deviceName;
    long deviceId = 0;
    int cameraType = 0;
    long long timestamp = 0;
    int colorSpace = -1;
    int width = 0;
    int height = 0;
    int timescale = 0;
    std::vector<unsigned> planeSizes;
    std::vector<int> strides;
    int firstLumaByte = -1;
    bool storageHasId = false;
    std::optional<int> storageLuma;
};

class AppleCameraModule : public ovrix::test::CameraModuleRig {
protected:
    // Every frame recorded, with the storage's frame of its id looked up inside the notifier.
    void recordFrames() {
        // The notifier is called while the frame is alive, so the first luma byte is copied there
        // rather than the plane's pointer being kept.
        module->setCameraFrameNotifier([this](const ovrix::sdk::CameraFrame& frame) {
            SeenFrame seen;
            seen.id = frame.getId();
            seen.deviceName = frame.getDeviceName();
            seen.deviceId = frame.getDeviceId();
            seen.cameraType = static_cast<int>(frame.getCameraType());
            seen.timestamp = frame.getColorTimestamp();
            const ovrix::sdk::ColorCameraFrameMetadata& metadata = frame.getColorMetadata();
            seen.colorSpace = static_cast<int>(metadata.getFrameColorSpace());
            seen.width = metadata.getPixelSize().width;
            seen.height = metadata.getPixelSize().height;
            seen.timescale = metadata.getTimestampTimescale();
            for (const ovrix::sdk::CameraFramePlane& plane : frame.getColorData()) {
                seen.planeSizes.push_back(plane.getDataSize());
                seen.strides.push_back(plane.getPixelStride());
                seen.strides.push_back(plane.getRowStride());
            }
            // Reads a byte only when there is a first plane with data. A frame with no planes,
            // such as the external one below, keeps -1.
            if (!frame.getColorData().empty() && frame.getColorData()[0].getData()) {
                seen.firstLumaByte = *static_cast<const std::uint8_t*>(frame.getColorData()[0].getData());
            }
            // Looking the id up inside the notifier checks that the storage texture is registered
            // before the core hears of the frame.
            seen.storageHasId = module->getCameraFrameForId(frame.getId()) != nullptr;
            seen.storageLuma = storageLumaTexel(frame.getId());
            frames.push_back(seen);
        });
    }

    std::vector<SeenFrame> frames;
};

TEST_F(AppleCameraModule, EachSampleBecomesACoreFrameAndAStorageTextureUnderTheSameId) {
    for (CameraSystemApi systemApi : {CameraSystemApi::OpenGLES, CameraSystemApi::Metal}) {
        SCOPED_TRACE(ovrix::test::apiName(systemApi));
        // A system API the rig cannot build is reported and skipped, so the other API still runs
        // in the same test.
        if (!build(systemApi)) {
            std::printf("skipped: %s\n", skipReason.c_str());
            continue;
        }
        // The fixture's frames survive between API rounds, so they are cleared before each round.
        frames.clear();
        recordFrames();
        startAndWait();
        ASSERT_TRUE(rig().deliverSample());
        ASSERT_TRUE(rig().deliverSample());
        // A restart goes on counting; the front camera reports its own position and name.
        stopAndWait();
        moveCamera(AVCaptureDevicePositionFront);
        startAndWait();
        ASSERT_TRUE(rig().deliverSample());
        stopAndWait();

        ASSERT_EQ(frames.size(), 3u);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            SCOPED_TRACE(i);
            const SeenFrame& f = frames[i];
            // Ids start at 1 and keep counting across the stop and restart: 1, 2, 3.
            EXPECT_EQ(f.id, static_cast<long>(i + 1));
            // The first two samples come from the back camera (device 1), the third from the front
            // camera (device 2).
            EXPECT_EQ(f.deviceName, i < 2 ? "Back Camera" : "Front Camera");
            EXPECT_EQ(f.deviceId, i < 2 ? 1 : 2);
            EXPECT_EQ(f.cameraType, 1);
            EXPECT_EQ(f.colorSpace, 0);
            EXPECT_EQ(f.width, 1280);
            EXPECT_EQ(f.height, 720);
            EXPECT_EQ(f.timescale, 1000000000);
            // The rig's clock: one 30 fps frame duration further at every sample, in nanoseconds.
            if (i > 0) {
                EXPECT_GT(f.timestamp, frames[i - 1].timestamp);
            }
            // The rig pads rows to 64-byte boundaries beyond their pixels: each plane states its
            // row stride (its pixel stride follows from the colour space).
            ASSERT_EQ(f.planeSizes.size(), 2u);
            // Luma is 720 rows of 1344 bytes, 967680 in all; chroma has half the rows, 360 × 1344
            // = 483840.
            EXPECT_EQ(f.planeSizes[0], 720u * 1344u);
            EXPECT_EQ(f.planeSizes[1], 360u * 1344u);
            // Each plane contributes its pixel stride, then its row stride. The pixel stride is
            // reported as -1 for both planes of this colour space.
            EXPECT_EQ(f.strides, (std::vector<int>{-1, 1344, -1, 1344}));
            EXPECT_EQ(f.firstLumaByte, lumaOfSample(i));
            EXPECT_TRUE(f.storageHasId);
            EXPECT_EQ(f.storageLuma, std::optional<int>(lumaOfSample(i)));
        }
        // At 30 fps consecutive timestamps differ by 1000000000 / 30 = 33333333 ns, with integer
        // division dropping the fraction.
        EXPECT_EQ(frames[1].timestamp - frames[0].timestamp, 1000000000 / 30);
    }
}

TEST_F(AppleCameraModule, AFrameWithoutANotifierIsDroppedAndExternalFramesTakeTheSameRoad) {
    ASSERT_TRUE(build(CameraSystemApi::Metal));
    startAndWait();
    // With no notifier set, this first sample is dropped, yet it still takes id 1, so the first
    // frame recorded has id 2.
    ASSERT_TRUE(rig().deliverSample());
    recordFrames();
    ASSERT_TRUE(rig().deliverSample());
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].id, 2);

    // An external frame with id 77, timestamp 5 and a grayscale colour space reaches the notifier
    // as built, its colour space showing as 4.
    const ovrix::sdk::CameraFrame external(77, 5, ovrix::sdk::ColorCameraFrameMetadata(60.0f, {4, 2}, ovrix::sdk::CameraPosition::Back, ovrix::sdk::ColorSpace::Grayscale, 1000), {});
    module->forwardExternalCameraFrame(external);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].id, 77);
    EXPECT_EQ(frames[1].timestamp, 5);
    EXPECT_EQ(frames[1].colorSpace, 4);
    // Without a notifier the external frame is dropped, just like a captured one.
    module->setCameraFrameNotifier(nullptr);
    module->forwardExternalCameraFrame(external);
    EXPECT_EQ(frames.size(), 2u);
    stopAndWait();
}

TEST_F(AppleCameraModule, ABufferThatIsNotPlanarGivesOnePlaneOverTheWholeImage) {
    ASSERT_TRUE(build(CameraSystemApi::Metal));
    recordFrames();
    // A 16 × 4 BGRA buffer with 80-byte rows: its single plane covers 4 × 80 = 320 bytes.
    const CVPixelBufferRef bgra = ovrix::compat::makePixelBuffer(kCVPixelFormatType_32BGRA, 16, 4, {{16, 4, 80}});
    ASSERT_TRUE(bgra);
    ASSERT_EQ(CVPixelBufferLockBaseAddress(bgra, kCVPixelBufferLock_ReadOnly), kCVReturnSuccess);
    const std::shared_ptr<OXVideoCameraDelegate> connector = module->getInternalVideoCamera()->delegate().lock();
    ASSERT_TRUE(connector);
    // Calls the connector directly, bypassing the capture. CMTime{3, 1} is 3 s, so the timestamp
    // is 3000000000 ns.
    connector->videoCamera(nullptr, bgra, 9, CMTime{3, 1, 0, 0});
    CVPixelBufferUnlockBaseAddress(bgra, kCVPixelBufferLock_ReadOnly);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].planeSizes, std::vector<unsigned>{320u});
    EXPECT_EQ(frames[0].firstLumaByte, ovrix::compat::pixelBufferPattern(0, 0, 0));
    EXPECT_EQ(frames[0].timestamp, 3000000000LL);
    // Before any size report: the construction's description.
    EXPECT_EQ(frames[0].deviceName, "Unknown");
    EXPECT_EQ(frames[0].deviceId, -1);
    EXPECT_EQ(frames[0].width, -1);
}

// Work that a sample could not do (its capture stopped, as the camera's controls then refuse)
// runs again with the next one, until it is done; newer work replaces it.
TEST_F(AppleCameraModule, WorkForTheNextSampleRunsAgainUntilItIsDone) {
    ASSERT_TRUE(build(CameraSystemApi::Metal));
    std::vector<bool> runs;
    // The work records whether the capture was running and returns that as its done flag, so it
    // stays queued until a sample arrives while capturing.
    module->performAtNextSample([this, &runs] {
        runs.push_back(module->getInternalVideoCamera()->isCapturingRunning());
        return runs.back();
    });
    const CVPixelBufferRef buffer =
        ovrix::compat::makePixelBuffer(kCVPixelFormatType_420YpCbCr8BiPlanarFullRange, 16, 4, {{16, 4, 64}, {8, 2, 64}});
    ASSERT_TRUE(buffer);
    ASSERT_EQ(CVPixelBufferLockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly), kCVReturnSuccess);
    const std::shared_ptr<OXVideoCameraDelegate> connector = module->getInternalVideoCamera()->delegate().lock();
    ASSERT_TRUE(connector);
    // A sample while the capture is stopped: the work runs, returns false and stays queued.
    connector->videoCamera(nullptr, buffer, 1, CMTime{1, 30, 0, 0});
    CVPixelBufferUnlockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
    EXPECT_EQ(runs, std::vector<bool>{false});

    startAndWait();
    ASSERT_TRUE(rig().deliverSample());
    ASSERT_TRUE(rig().deliverSample());
    // The first captured sample runs the work and it is done. The second sample no longer runs it,
    // so runs gains only one entry.
    EXPECT_EQ(runs, (std::vector<bool>{false, true}));

    int replaced = 0;
    int newer = 0;
    module->performAtNextSample([&replaced] { return ++replaced > 5; });
    // The second call replaces the first before any sample, so replaced never runs. newer returns
    // false at 1 and true at 2, and the third sample runs nothing.
    module->performAtNextSample([&newer] { return ++newer > 1; });
    ASSERT_TRUE(rig().deliverSample());
    ASSERT_TRUE(rig().deliverSample());
    ASSERT_TRUE(rig().deliverSample());
    EXPECT_EQ(replaced, 0);
    EXPECT_EQ(newer, 2);
    stopAndWait();
}

TEST(VideoCameraDelegateConnector, TimestampsAreNanosecondsOfThePresentationTime) {
    struct Case {
        CMTime time;
        std::int64_t nanoseconds;
    };
    // Nanoseconds are value × 10^9 / timescale, truncated (1/3 s gives 333333333). A timescale of
    // zero or below gives 0, and results beyond 64 bits clamp to the int64 limits, as the last two
    // cases show.
    const Case cases[] = {
        {CMTime{1500, 1000, 0, 0}, 1500000000},
        {CMTime{123456789, 1000000000, 0, 0}, 123456789},
        {CMTime{1, 3, 0, 0}, 333333333},
        {CMTime{-90, 90, 0, 0}, -1000000000},
        {CMTime{42, 0, 0, 0}, 0},
        {CMTime{42, -5, 0, 0}, 0},
        // value · 10^9 exceeds 64 bits before the division: still exact.
        {CMTime{std::numeric_limits<std::int64_t>::max(), 1000000000, 0, 0}, std::numeric_limits<std::int64_t>::max()},
        {CMTime{std::numeric_limits<std::int64_t>::max() / 2, 600, 0, 0}, std::numeric_limits<std::int64_t>::max()},
        {CMTime{std::numeric_limits<std::int64_t>::min(), 1, 0, 0}, std::numeric_limits<std::int64_t>::min()},
    };
    for (const Case& c : cases) {
        // Starts at -7 so that a case which never reaches the callback shows up.
        std::int64_t passed = -7;
        // A connector whose callback only records the timestamp passed to it.
        OXVideoCameraDelegateConnector connector(
            nullptr, [&passed](std::int64_t, const CVPixelBufferRef&, std::int64_t timestamp) { passed = timestamp; });
        connector.videoCamera(nullptr, CVPixelBufferRef(), 1, c.time);
        EXPECT_EQ(passed, c.nanoseconds) << c.time.value << " / " << c.time.timescale;
    }
    // With null arguments the connector still answers orientation 1.
    EXPECT_EQ(OXVideoCameraDelegateConnector(nullptr, nullptr).currentInterfaceOrientationForVideoCamera(nullptr), 1);
}

TEST_F(AppleCameraModule, CompletionsAndLifecycleHandlers) {
    ASSERT_TRUE(build(CameraSystemApi::Metal));
    std::vector<std::string> calls;
    module->setExternalLifecycleHandlers([&calls] { calls.push_back("started"); },
                                         [&calls] { calls.push_back("stopped"); }, nullptr);
    auto completion = [&calls](const char* name) {
        return [&calls, name](bool ok) { calls.push_back(std::string(name) + (ok ? " true" : " false")); };
    };
    startAndWait(completion("start"));
    stopAndWait(completion("stop"));
    // Each completion runs before its lifecycle handler.
    EXPECT_EQ(calls, (std::vector<std::string>{"start true", "started", "stop true", "stopped"}));

    // Cancelled: the handlers still run, the completions not; enabled again, both.
    calls.clear();
    module->forceAsyncCompletionHandlersCancellation();
    startAndWait(completion("start"));
    stopAndWait(completion("stop"));
    module->enableAsyncCompletionHandlers();
    startAndWait(completion("start"));
    EXPECT_EQ(calls, (std::vector<std::string>{"started", "stopped", "start true", "started"}));

    // An empty handler keeps the one before.
    calls.clear();
    module->setExternalLifecycleHandlers([&calls] { calls.push_back("started 2"); }, nullptr, nullptr);
    stopAndWait();
    startAndWait();
    // The stopped handler is still the one from the first call, while started has been replaced.
    EXPECT_EQ(calls, (std::vector<std::string>{"stopped", "started 2"}));
    stopAndWait();
}

TEST_F(AppleCameraModule, AStartThatCannotAttachTheCameraCompletesWithNoAtOnce) {
    ASSERT_TRUE(build(CameraSystemApi::Metal));
    int started = 0;
    module->setExternalLifecycleHandlers([&started] { ++started; }, nullptr, nullptr);
    rig().setRefusesInputs(true);
    std::vector<bool> results;
    module->start([&results](bool ok) { results.push_back(ok); });
    // The refusal is reported synchronously, before start returns. Flushing the capture queue adds
    // nothing, and the started handler never runs.
    EXPECT_EQ(results, std::vector<bool>{false});
    flushCaptureQueue();
    EXPECT_EQ(results, std::vector<bool>{false});
    EXPECT_EQ(started, 0);

    // Cancelled: not even the refusal is reported.
    module->forceAsyncCompletionHandlersCancellation();
    module->start([&results](bool ok) { results.push_back(ok); });
    EXPECT_EQ(results.size(), 1u);
}

TEST_F(AppleCameraModule, ARuntimeErrorIsPrintedOnceAndReachesTheErrorHandler) {
    ASSERT_TRUE(build(CameraSystemApi::Metal));
    std::vector<ovrix::sdk::Error> errors;
    module->setExternalLifecycleHandlers(nullptr, nullptr,
                                         [&errors](const ovrix::sdk::Error& error) { errors.push_back(error); });
    startAndWait();
    const NSError reset(AVFoundationErrorDomain, -11819, {{NSLocalizedDescriptionKey, std::string("Media services reset")}});
    // Stdout is captured around the failure and the queue flush, so exactly one printed line is
    // expected, built from the error's localized description.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(rig().failSession(reset));
    flushCaptureQueue();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "video camera runtime error: Media services reset\n");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].getCode(), -11819);
    // Reporting the error leaves the handler installed.
    EXPECT_TRUE(module->getExternalErrorHandler());
}

TEST_F(AppleCameraModule, ADidStopAfterTheModuleWentCallsNothing) {
    ASSERT_TRUE(build(CameraSystemApi::Metal));
    int calls = 0;
    module->setExternalLifecycleHandlers(nullptr, [&calls] { ++calls; }, nullptr);
    startAndWait();
    // The capture queue waits, so the stop's did-stop comes only after the module is gone.
    ovrix::test::Gate gate;
    const dispatch_queue_t queue = captureQueue();
    dispatch_async(queue, [&gate] { gate.wait(); });
    module->stop([&calls](bool) { ++calls; });
    // The camera is kept beyond the module so that its delegate can be checked afterwards.
    const std::shared_ptr<OXVideoCamera> camera = module->getInternalVideoCamera();
    module.reset();
    gate.open();
    // An empty synchronous block waits for everything queued before it, including the stop's late
    // work.
    dispatch_sync(queue, [] {});
    EXPECT_EQ(calls, 0);
    // The camera's delegate reference has expired with the module, so the late did-stop finds no
    // receiver.
    EXPECT_FALSE(camera->delegate().lock());
}

// A start or stop completion still running on the capture queue when the module goes: the
// module's destruction does not wait for it (it may wait for anything), and what runs after it
// (the lifecycle handler taken with it) reaches nothing of the module.
TEST_F(AppleCameraModule, ACompletionStillRunningWhenTheModuleGoesTouchesNothingOfIt) {
    // Tests both directions in turn. Each round builds a fresh module, starting it first when the
    // stop is tested.
    for (const bool stopping : {false, true}) {
        SCOPED_TRACE(stopping ? "stop" : "start");
        ASSERT_TRUE(build(CameraSystemApi::Metal));
        if (stopping) {
            startAndWait();
        }
        // Atomic, because the handlers run on the capture queue while the test thread reads the
        // count.
        std::atomic<int> handlers{0};
        const auto handler = [&handlers] { handlers.fetch_add(1); };
        module->setExternalLifecycleHandlers(handler, handler, nullptr);
        ovrix::test::Gate inCompletion;
        ovrix::test::Gate moduleGone;
        // The completion signals that it has begun, then holds the capture queue until the module
        // is gone.
        const auto completion = [&inCompletion, &moduleGone](bool) {
            inCompletion.open();
            moduleGone.wait();
        };
        const dispatch_queue_t queue = captureQueue();
        if (stopping) {
            module->stop(completion);
        } else {
            module->start(completion);
        }
        ASSERT_TRUE(inCompletion.waitFor(std::chrono::seconds(10)));
        // The module is destroyed while its completion is still blocked on the queue.
        module.reset();
        moduleGone.open();
        dispatch_sync(queue, [] {});
        // Exactly one handler call: the one taken with the completion ran after the module went.
        EXPECT_EQ(handlers.load(), 1);
        demolish();
    }
}

}  // namespace
