/*
 * Tests OXVideoCamera against a simulated capture rig that delivers samples only when asked. The
 * fixture adds a back camera with two formats, builds the camera with a recording system and
 * delegate that write to one shared event log, and points its capture device at the back. Sessions
 * start and stop on the capture queue, so tests call flushCaptureQueue, a dispatch_sync of an
 * empty block, to let queued work finish before they check anything. A Gate blocks the capture
 * queue where a test needs to see state between a call's return and the queued work. The event
 * log's order and the queue recorded with each event are what most tests assert.
 */
#include "platform/compat/avfoundation/AVCaptureDeviceFormat.h"
#include "platform/compat/avfoundation/AVCaptureSession.h"
#include "platform/compat/avfoundation/AVError.h"
#include "platform/compat/dispatch/queue.h"
#include "platform/ios/OXACSGCDQueueManager.h"
#include "platform/ios/camera/capture/OXVideoCamera.h"
#include "tests/platform/ios/support/CaptureEventLog.h"
#include "tests/platform/ios/support/CaptureRigFixture.h"
#include "tests/platform/ios/support/SceneFrameSource.h"
#include "tests/platform/ios/support/VideoCameraDoubles.h"
#include "tests/support/Eventually.h"
#include "tests/support/Gate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using ovrix::compat::CaptureRig;
using ovrix::test::CaptureEvent;
using ovrix::test::CaptureEventLog;
using ovrix::test::Gate;
using ovrix::test::RecordingVideoCameraDelegate;
using ovrix::test::RecordingVideoCameraSystem;

// Labels the tests look up in the queue manager and compare with the queue recorded for each event
// and handler call.
constexpr char kCaptureQueue[] = "com.ovrix.sdk.camera_capture";
constexpr char kLifecycleQueue[] = "com.ovrix.camera_lifecycle_queue";

class VideoCameraTest : public ovrix::test::CaptureRigFixture {
protected:
    // Manual delivery means samples only arrive through deliverSample, so each test controls their
    // count and timing.
    void SetUp() override {
        CaptureRigFixture::SetUp();
        rig().setManualDelivery(true);
        CaptureRig::Device back = camera("back.1");
        back.formats = {CaptureRig::Format{}, CaptureRig::Format{}};
        // The two formats differ only in this 60 maximum, which the format test relies on to pick
        // the second.
        back.formats[1].maxFrameRate = 60;
        device = rig().addDevice(back);
        videoCamera = OXVideoCamera::initWithSystem(system, queues, delegate);
        moveTo(*videoCamera->captureDevice(), AVCaptureDevicePositionBack);
    }

    void TearDown() override {
        // The camera goes before the fixture's own teardown, so its cleanup runs while the fixture
        // is still set up.
        videoCamera.reset();
        CaptureRigFixture::TearDown();
    }

    // The capture manager's output queue; the first test shows it is the queue registered under
    // the capture label.
    dispatch_queue_t captureQueue() const { return videoCamera->captureManager()->outputQueue(); }
    // Runs what the capture queue was asked to do so far: the session has started or stopped.
    void flushCaptureQueue() const { dispatch_sync(captureQueue(), [] {}); }

    // Returns startCapturing's answer once the session start it queued has run.
    bool startAndWait(std::function<void()> handler = nullptr) {
        const bool started = videoCamera->startCapturing(std::move(handler));
        flushCaptureQueue();
        return started;
    }

    void stopAndWait(std::function<void()> handler = nullptr) {
        videoCamera->stopCapturing(std::move(handler));
        flushCaptureQueue();
    }

    std::shared_ptr<AVCaptureDevice> device;
    const std::shared_ptr<CaptureEventLog> log = std::make_shared<CaptureEventLog>();
    const std::shared_ptr<RecordingVideoCameraSystem> system = std::make_shared<RecordingVideoCameraSystem>(log);
    const std::shared_ptr<RecordingVideoCameraDelegate> delegate = std::make_shared<RecordingVideoCameraDelegate>(log);
    const std::shared_ptr<OXACSGCDQueueManager> queues = std::make_shared<OXACSGCDQueueManager>();
    std::shared_ptr<OXVideoCamera> videoCamera;
};

// Counts its calls and the queue of the last one.
struct CountingHandler {
    std::function<void()> handler() {
        return [this] {
            std::lock_guard<std::mutex> lock(mutex);
            ++calls;
            // Stores the current queue's label, so a test can check where the handler ran.
            queue = dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL);
        };
    }
    int count() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }

    std::mutex mutex;
    int calls = 0;
    std::string queue;
};

// The camera registers a lifecycle queue and a capture queue; destroying it removes only the
// lifecycle queue and logs no event.
TEST_F(VideoCameraTest, RegistersBothQueuesAndRemovesItsLifecycleQueueWhenItGoes) {
    const dispatch_queue_t lifecycle = queues->queueWithIdentifier(kLifecycleQueue);
    ASSERT_NE(lifecycle, nullptr);
    EXPECT_EQ(lifecycle, videoCamera->lifecycleSynchronizationQueue());
    EXPECT_STREQ(dispatch_queue_get_label(lifecycle), kLifecycleQueue);
    // A user-interactive quality of service.
    EXPECT_EQ(dispatch_queue_get_qos_class(lifecycle, nullptr), QOS_CLASS_USER_INTERACTIVE);
    EXPECT_EQ(queues->queueWithIdentifier(kCaptureQueue), captureQueue());
    EXPECT_EQ(queues->numberOfQueues(), 2u);

    EXPECT_EQ(videoCamera->videoCameraSystem(), system);
    EXPECT_EQ(videoCamera->delegate().lock(), delegate);
    EXPECT_EQ(videoCamera->gcdQueueManager().lock(), queues);
    EXPECT_EQ(videoCamera->cameraFrameRenderer(), system->renderer);
    EXPECT_EQ(videoCamera->captureDataOutputHandler(), system->handler);
    // The device and the manager hear from the camera through a weak reference.
    EXPECT_EQ(videoCamera->captureDevice()->delegate().lock(), videoCamera);
    EXPECT_EQ(videoCamera->captureManager()->delegate().lock(), videoCamera);
    EXPECT_FALSE(videoCamera->isVideoCameraRunning());
    EXPECT_FALSE(videoCamera->isCaptureSessionStarting());
    EXPECT_FALSE(videoCamera->isCaptureSessionStopping());
    EXPECT_TRUE(videoCamera->allowedToInvokeAsyncCompletionHandler());
    // A null queue manager is refused with std::invalid_argument.
    EXPECT_THROW(OXVideoCamera::initWithSystem(system, nullptr, delegate), std::invalid_argument);

    const std::weak_ptr<OXVideoCamera> gone = videoCamera;
    videoCamera.reset();
    EXPECT_TRUE(gone.expired());
    EXPECT_EQ(queues->queueWithIdentifier(kLifecycleQueue), nullptr);
    EXPECT_NE(queues->queueWithIdentifier(kCaptureQueue), nullptr);
    EXPECT_TRUE(log->events().empty());
}

// A start that fails returns false, runs no handler and leaves nothing running; a delegate error
// follows except when no camera is at the position.
TEST_F(VideoCameraTest, AStartThatCannotAttachTheCameraReturnsNoAndKeepsItsHandlerUncalled) {
    const NSError inUse(AVFoundationErrorDomain, -11852, {{NSLocalizedDescriptionKey, std::string("In use")}});
    struct Case {
        const char* name;
        std::function<void(OXVideoCamera&)> setUp;
        NSInteger code;
        std::string message;
    };
    const Case cases[] = {
        {"no camera at the position", [](OXVideoCamera& c) { moveTo(*c.captureDevice(), AVCaptureDevicePositionFront); },
         0, ""},
        {"the camera refuses an input",
         [&](OXVideoCamera& c) {
             CaptureRig::Device front = camera("front.1", AVCaptureDevicePositionFront);
             front.inputRefusal = inUse;
             rig().addDevice(front);
             moveTo(*c.captureDevice(), AVCaptureDevicePositionFront);
         },
         106,
         "Error creating device input for camera position '2'. ('Error Domain=AVFoundationErrorDomain Code=-11852 \"In "
         "use\"')"},
        {"the session refuses the input", [](OXVideoCamera&) { rig().setRefusesInputs(true); }, 107,
         "Error adding an input to the capture session. input: '<AVCaptureDeviceInput: [Back Camera]>' - device: "
         "'<AVCaptureDevice: [Back Camera][back.1]>'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset in each case, since the third case turns refusal on.
        rig().setRefusesInputs(false);
        videoCamera = OXVideoCamera::initWithSystem(system, queues, delegate);
        moveTo(*videoCamera->captureDevice(), AVCaptureDevicePositionBack);
        c.setUp(*videoCamera);
        log->clear();
        CountingHandler started;
        EXPECT_FALSE(videoCamera->startCapturing(started.handler()));
        flushCaptureQueue();
        EXPECT_EQ(started.count(), 0);
        EXPECT_FALSE(videoCamera->isVideoCameraRunning());
        EXPECT_FALSE(videoCamera->captureManager()->isAllowedToProcessFrames());
        EXPECT_FALSE(videoCamera->isCapturingRunning());
        // The refused start's handler is the started handler all the same.
        videoCamera->videoCameraIsStartedHandler()();
        EXPECT_EQ(started.count(), 1);
        std::vector<std::string> expected{"system.willStart"};
        if (c.code != 0) {
            expected.push_back("delegate.error");
        }
        EXPECT_EQ(log->names(), expected);
        if (c.code != 0) {
            const CaptureEvent error = log->named("delegate.error").at(0);
            // Start errors are reported on the lifecycle queue.
            EXPECT_EQ(error.queue, kLifecycleQueue);
            EXPECT_EQ(error.errorDomain, "com.ovrix.vistrel.services.camera");
            EXPECT_EQ(error.errorCode, c.code);
            EXPECT_EQ(error.errorMessage, c.message);
        }
    }
}

// The Gate holds the capture queue, which shows that the format and frame durations are set
// synchronously before the queued session start runs.
TEST_F(VideoCameraTest, AStartAppliesTheConfiguredFormatAndFrameDurationBeforeTheSessionRuns) {
    ASSERT_TRUE(videoCamera->captureDevice()->setFormatFramerate(CMTimeMake(1, 60), 1280, 720));
    Gate proceed;
    dispatch_async(captureQueue(), [&proceed] { proceed.wait(); });
    CountingHandler started;
    EXPECT_TRUE(videoCamera->startCapturing(started.handler()));
    EXPECT_TRUE(videoCamera->isVideoCameraRunning());
    EXPECT_FALSE(videoCamera->isCapturingRunning()) << "the session starts later, on the capture queue";
    // The second format, the one raised to 60, becomes active, with both minimum and maximum frame
    // durations at 1/60 s.
    EXPECT_EQ(device->activeFormat(), device->formats()[1]);
    EXPECT_EQ(CMTimeCompare(device->activeVideoMinFrameDuration(), CMTimeMake(1, 60)), 0);
    EXPECT_EQ(CMTimeCompare(device->activeVideoMaxFrameDuration(), CMTimeMake(1, 60)), 0);
    proceed.open();
    flushCaptureQueue();
    EXPECT_TRUE(videoCamera->isCapturingRunning());
    EXPECT_EQ(started.count(), 1);
    // The started handler runs on the capture queue, after the session is up.
    EXPECT_EQ(started.queue, kCaptureQueue);
    const std::vector<CaptureEvent> events = log->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "system.willStart");
    EXPECT_EQ(events[0].queue, kLifecycleQueue);
    EXPECT_EQ(events[1].name, "system.didStart");
    EXPECT_EQ(events[1].queue, kCaptureQueue);
}

// Three samples, a stop, a start and one more sample check per-start preparation, frame numbering
// and locking across a restart.
TEST_F(VideoCameraTest, SamplesAreHandedOnLockedForReadingToTheSystemThenTheDelegate) {
    ovrix::test::SceneFrameSource scene(1280, 720);
    std::vector<CVPixelBufferRef> buffers;
    rig().setFrameSource([&](std::size_t index, const CVPixelBufferRef& buffer) {
        scene.render(index, buffer);
        buffers.push_back(buffer);
    });
    ASSERT_TRUE(startAndWait());
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(rig().deliverSample());
    }
    stopAndWait();
    ASSERT_TRUE(startAndWait());
    ASSERT_TRUE(rig().deliverSample());

    // Each start reports did-prepare and the size once, before the first sample reaches the
    // system.
    const std::vector<std::string> expected{
        "system.willStart",  "system.didStart",    "system.didPrepare", "delegate.size",   "system.sample",
        "delegate.sample",   "system.sample",      "delegate.sample",   "system.sample",   "delegate.sample",
        "system.willStop",   "system.didStop",     "system.willStart",  "system.didStart", "system.didPrepare",
        "delegate.size",     "system.sample",      "delegate.sample"};
    EXPECT_EQ(log->names(), expected);
    for (const char* name : {"system.didPrepare", "delegate.size"}) {
        for (const CaptureEvent& event : log->named(name)) {
            EXPECT_EQ(event.queue, kLifecycleQueue);
            EXPECT_EQ(event.size.width, 1280);
            EXPECT_EQ(event.size.height, 720);
        }
    }
    EXPECT_EQ(videoCamera->videoSize().width, 1280);
    const std::vector<CaptureEvent> toSystem = log->named("system.sample");
    const std::vector<CaptureEvent> toDelegate = log->named("delegate.sample");
    ASSERT_EQ(toSystem.size(), 4u);
    ASSERT_EQ(toDelegate.size(), 4u);
    ASSERT_EQ(buffers.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        for (const CaptureEvent& event : {toSystem[i], toDelegate[i]}) {
            // Frame ids run on across the restart: 1 to 4, not back to 1.
            EXPECT_EQ(event.frameId, static_cast<int64_t>(i + 1));
            EXPECT_EQ(event.queue, kLifecycleQueue);
            // The rig's presentation times step by 1000000000 / 30 = 33333333 ticks, so the third
            // sample, i = 2, is at 66666666.
            EXPECT_EQ(event.time.value, static_cast<int64_t>(i) * (1000000000 / 30));
            EXPECT_EQ(event.time.timescale, 1000000000);
            // Locked for reading once, across both calls.
            EXPECT_EQ(event.locks.readOnlyLocks, 1u);
            EXPECT_EQ(event.locks.writeLocks, 0u);
            EXPECT_EQ(event.locks.held, 1u);
            EXPECT_EQ(event.locks.unlocks, 0u);
        }
        // The hash of the rendered scene shows the delegate read the pixels through the locked
        // buffer correctly.
        EXPECT_EQ(toDelegate[i].lumaHash, scene.expectedLumaHash(i)) << "the rendered image, its padded rows read right";
        const ovrix::compat::PixelBufferLocks after = ovrix::compat::pixelBufferLocks(buffers[i]);
        EXPECT_EQ(after.readOnlyLocks, 1u);
        EXPECT_EQ(after.unlocks, 1u);
        EXPECT_EQ(after.held, 0u);
    }
}

// The second buffer's lock is refused: that sample never reaches the system or the delegate, and
// its id 2 is not reused, so the delegate sees 1 and 3.
TEST_F(VideoCameraTest, ASampleWhoseBufferCannotBeLockedIsSkippedWithoutAnUnlock) {
    CVPixelBufferRef refused;
    rig().setFrameSource([&refused](std::size_t index, const CVPixelBufferRef& buffer) {
        if (index == 1) {
            ovrix::compat::refusePixelBufferLocks(buffer, kCVReturnError);
            refused = buffer;
        }
    });
    ASSERT_TRUE(startAndWait());
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(rig().deliverSample());
    }
    std::vector<int64_t> ids;
    for (const CaptureEvent& event : log->named("delegate.sample")) {
        ids.push_back(event.frameId);
    }
    EXPECT_EQ(ids, (std::vector<int64_t>{1, 3}));
    EXPECT_EQ(log->count("system.sample"), 2u);
    const ovrix::compat::PixelBufferLocks locks = ovrix::compat::pixelBufferLocks(refused);
    EXPECT_EQ(locks.refusedLocks, 1u);
    // A refused lock is never matched by an unlock.
    EXPECT_EQ(locks.unlocks, 0u);
}

TEST_F(VideoCameraTest, ASampleReachingTheCameraWhileItIsNotRunningIsNotLocked) {
    CVPixelBufferRef late;
    rig().setFrameSource([&late](std::size_t index, const CVPixelBufferRef& buffer) {
        if (index == 1) {
            late = buffer;
        }
    });
    ASSERT_TRUE(startAndWait());
    ASSERT_TRUE(rig().deliverSample());
    // The second sample waits on the capture queue while a start of the camera is refused: the
    // camera no longer runs, but the capture manager's gate is still open.
    Gate proceed;
    dispatch_async(captureQueue(), [&proceed] { proceed.wait(); });
    // Runs on its own thread because the delivery blocks behind the Gate on the capture queue.
    auto delivered = std::async(std::launch::async, [] { return CaptureRig::shared().deliverSample(); });
    // Waits until the rig has made the second sample, so it is queued before the refused start.
    ASSERT_TRUE(ovrix::test::eventually([] { return CaptureRig::shared().sampleCounts().made == 2; }));
    rig().setRefusesInputs(true);
    EXPECT_FALSE(videoCamera->startCapturing(nullptr));
    EXPECT_TRUE(videoCamera->captureManager()->isAllowedToProcessFrames());
    proceed.open();
    EXPECT_TRUE(delivered.get());
    // The manager numbered the sample, but the camera neither locked it nor handed it on.
    EXPECT_EQ(videoCamera->captureManager()->frameId(), 2) << "the manager let it through";
    EXPECT_EQ(log->count("delegate.sample"), 1u);
    EXPECT_EQ(log->count("system.sample"), 1u);
    const ovrix::compat::PixelBufferLocks locks = ovrix::compat::pixelBufferLocks(late);
    EXPECT_EQ(locks.readOnlyLocks + locks.writeLocks + locks.refusedLocks, 0u);
}

// Start and stop handlers run for their own request only; a restart stores them again without
// calling them, and a cancel stops them from being called while the system still hears every
// event.
TEST_F(VideoCameraTest, HandlersRunOnlyForTheRequestsTheyBelongTo) {
    CountingHandler started;
    CountingHandler stopped;

    // Stopped already: the session still reports did-stop, once.
    stopAndWait(stopped.handler());
    EXPECT_EQ(stopped.count(), 1);
    EXPECT_EQ(stopped.queue, kCaptureQueue);
    EXPECT_EQ(log->names(), (std::vector<std::string>{"system.willStop", "system.didStop"}));
    EXPECT_FALSE(videoCamera->isCaptureSessionStopping());

    ASSERT_TRUE(startAndWait(started.handler()));
    EXPECT_EQ(started.count(), 1);

    // A restart calls neither handler, and both are back in place once it is through.
    log->clear();
    const std::weak_ptr<AVCaptureSession> before = videoCamera->captureManager()->captureSession();
    videoCamera->restartCapturing();
    flushCaptureQueue();
    EXPECT_EQ(started.count(), 1);
    EXPECT_EQ(stopped.count(), 1);
    EXPECT_TRUE(before.expired()) << "a new session";
    EXPECT_TRUE(videoCamera->isCapturingRunning());
    EXPECT_TRUE(videoCamera->isVideoCameraRunning());
    // Each queue in its order; the capture queue's did-stop may come before or after the will-start.
    const std::vector<std::string> names = log->names();
    // Index of a name in the log, for order checks.
    const auto at = [&names](const char* name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
    ASSERT_EQ(names.size(), 4u);
    // The orders checked are those within each queue; the relative order of did-stop and
    // will-start is left open.
    EXPECT_LT(at("system.willStop"), at("system.willStart"));
    EXPECT_LT(at("system.willStop"), at("system.didStop"));
    EXPECT_LT(at("system.didStop"), at("system.didStart"));
    EXPECT_LT(at("system.willStart"), at("system.didStart"));
    // A restart puts both handlers back in place: calling them raises each count to 2.
    videoCamera->videoCameraIsStartedHandler()();
    videoCamera->videoCameraIsStoppedHandler()();
    EXPECT_EQ(started.count(), 2);
    EXPECT_EQ(stopped.count(), 2);

    // Not running: a restart does nothing.
    stopAndWait(stopped.handler());
    EXPECT_EQ(stopped.count(), 3);
    log->clear();
    const std::shared_ptr<AVCaptureSession> stoppedSession = videoCamera->captureManager()->captureSession();
    // When not running, a restart logs nothing and keeps the stopped session.
    videoCamera->restartCapturing();
    flushCaptureQueue();
    EXPECT_TRUE(log->events().empty());
    EXPECT_EQ(videoCamera->captureManager()->captureSession(), stoppedSession);

    // Cancelled: the system still hears did-start and did-stop, no handler runs.
    videoCamera->cancelAsycCompletionHandlerInvocation();
    EXPECT_FALSE(videoCamera->allowedToInvokeAsyncCompletionHandler());
    ASSERT_TRUE(startAndWait(started.handler()));
    stopAndWait(stopped.handler());
    // Counts unchanged: after the cancel, neither handler ran.
    EXPECT_EQ(started.count(), 2);
    EXPECT_EQ(stopped.count(), 3);
    EXPECT_EQ(log->count("system.didStart"), 1u);
    EXPECT_EQ(log->count("system.didStop"), 1u);
}

// A runtime session error reaches the delegate on the capture queue with its domain, code and
// message unchanged.
TEST_F(VideoCameraTest, ARuntimeErrorOfTheSessionReachesTheDelegate) {
    ASSERT_TRUE(startAndWait());
    const NSError reset(AVFoundationErrorDomain, -11819, {{NSLocalizedDescriptionKey, std::string("Media services reset")}});
    ASSERT_TRUE(rig().failSession(reset));
    flushCaptureQueue();
    const std::vector<CaptureEvent> errors = log->named("delegate.error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].queue, kCaptureQueue);
    EXPECT_EQ(errors[0].errorDomain, AVFoundationErrorDomain);
    EXPECT_EQ(errors[0].errorCode, -11819);
    EXPECT_EQ(errors[0].errorMessage, "Media services reset");
}

// A stop, start or restart asked for from inside the delegate's sample call runs at once without
// blocking the hand-off.
TEST_F(VideoCameraTest, AStopStartOrRestartAskedForInsideTheHandOffRunsAtOnce) {
    struct Case {
        const char* name;
        std::function<void(OXVideoCamera&)> request;
        bool runningAfter;
    };
    const Case cases[] = {
        {"stop", [](OXVideoCamera& c) { c.stopCapturing(nullptr); }, false},
        {"start", [](OXVideoCamera& c) { c.startCapturing(nullptr); }, true},
        {"restart", [](OXVideoCamera& c) { c.restartCapturing(); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        videoCamera = OXVideoCamera::initWithSystem(system, queues, delegate);
        moveTo(*videoCamera->captureDevice(), AVCaptureDevicePositionBack);
        ASSERT_TRUE(startAndWait());
        std::once_flag once;
        delegate->setSampleHook([&](OXVideoCamera& camera, const CVPixelBufferRef&, int64_t) {
            // call_once limits the request to the first sample.
            std::call_once(once, [&] { c.request(camera); });
        });
        EXPECT_TRUE(rig().deliverSample()) << "the hand-off returned";
        // Cleared before the case ends, since the hook captures locals of this iteration.
        delegate->setSampleHook(nullptr);
        flushCaptureQueue();
        EXPECT_EQ(videoCamera->isCapturingRunning(), c.runningAfter);
        EXPECT_EQ(videoCamera->isVideoCameraRunning(), c.runningAfter);
        // Stopped so the next case begins with a stopped camera.
        videoCamera->stopCapturing(nullptr);
        flushCaptureQueue();
    }
}

}  // namespace
