/*
 * Tests OXCaptureManager against a capture rig whose samples, refusals and session failures the
 * tests control. The fixture builds a manager on a shared queue registry with a delegate that
 * records each callback, and the queue it ran on, into an event log. Work the manager sends to its
 * capture queue is observed by dispatching an empty block synchronously onto that queue, after
 * which the log and session state are checked. The tests cover session preparation, failed and
 * successful starts, stops, sample numbering across runs, runtime errors, and blocks that run
 * after the manager is gone.
 */
#include "platform/compat/avfoundation/AVCaptureDeviceInput.h"
#include "platform/compat/avfoundation/AVCaptureSession.h"
#include "platform/compat/avfoundation/AVCaptureVideoDataOutput.h"
#include "platform/compat/avfoundation/AVError.h"
#include "platform/compat/dispatch/queue.h"
#include "platform/compat/foundation/NSNotificationCenter.h"
#include "platform/compat/foundation/NSNumber.h"
#include "platform/ios/OXACSGCDQueueManager.h"
#include "platform/ios/camera/capture/OXCaptureError.h"
#include "platform/ios/camera/capture/OXCaptureManager.h"
#include "tests/platform/ios/support/CaptureEventLog.h"
#include "tests/platform/ios/support/CaptureRigFixture.h"
#include "tests/platform/ios/support/VideoCameraDoubles.h"
#include "tests/support/Eventually.h"
#include "tests/support/Gate.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace {

using ovrix::compat::CaptureRig;
using ovrix::test::CaptureEvent;
using ovrix::test::CaptureEventLog;
using ovrix::test::Gate;
using ovrix::test::RecordingCaptureManagerDelegate;

// The members below are initialized when the fixture is constructed, before SetUp runs, so the
// manager already exists when SetUp adds the back camera to the rig.
class CaptureManagerTest : public ovrix::test::CaptureRigFixture {
protected:
    void SetUp() override {
        CaptureRigFixture::SetUp();
        // With manual delivery, samples reach the session's output only through
        // rig().deliverSample calls, which keeps frame counts in these tests exact.
        rig().setManualDelivery(true);
        device = rig().addDevice(camera("back.1"));
    }

    // Runs what the capture queue was asked to do so far.
    void flushCaptureQueue() const { dispatch_sync(manager->outputQueue(), [] {}); }

    // A new session with the back camera attached, running.
    void startRunning() {
        // ASSERT_TRUE in this void helper only returns from the helper; the calling test keeps
        // running, and its later expectations report the failure.
        manager->prepareCaptureSession();
        ASSERT_TRUE(manager->startCaptureSessionWithCaptureDevice(captureDeviceAt(AVCaptureDevicePositionBack), nullptr));
        // The start block is queued on the capture queue, so the session is running only after
        // this flush.
        flushCaptureQueue();
    }

    // Not const: the start-failure test replaces it for each case after the rig is reset.
    std::shared_ptr<AVCaptureDevice> device;
    const std::shared_ptr<CaptureEventLog> log = std::make_shared<CaptureEventLog>();
    // The manager keeps only a weak reference to its delegate (the first test reads it with
    // lock()), so this shared pointer is what keeps the delegate alive.
    const std::shared_ptr<RecordingCaptureManagerDelegate> delegate = std::make_shared<RecordingCaptureManagerDelegate>(log);
    const std::shared_ptr<OXACSGCDQueueManager> queues = std::make_shared<OXACSGCDQueueManager>();
    // Not const, since tests reset it to destroy the manager or replace it with a fresh one.
    std::shared_ptr<OXCaptureManager> manager = OXCaptureManager::initWithGCDQueueManager(queues, 0, delegate);
};

TEST_F(CaptureManagerTest, MakesItsCaptureQueueInTheRegistryAndStartsClosed) {
    const dispatch_queue_t queue = queues->queueWithIdentifier("com.ovrix.sdk.camera_capture");
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(queue, manager->outputQueue());
    EXPECT_STREQ(dispatch_queue_get_label(queue), "com.ovrix.sdk.camera_capture");
    EXPECT_EQ(dispatch_queue_get_qos_class(queue, nullptr), QOS_CLASS_USER_INTERACTIVE);
    EXPECT_EQ(manager->delegate().lock(), delegate);
    EXPECT_EQ(manager->frameId(), 0);
    EXPECT_FALSE(manager->isAllowedToProcessFrames());
    // A new manager is at the initial sample step, which makes the first sample of a run report
    // the frame size before the sample itself.
    EXPECT_EQ(manager->processOutputSamplerFromConnection(), OXCaptureManager::SampleStep::InitialSampleBuffer);
    EXPECT_EQ(manager->captureSession(), nullptr);
    EXPECT_FALSE(manager->isCaptureSessionRunning());
    // A missing queue registry is rejected with std::invalid_argument rather than producing a
    // manager without a capture queue.
    EXPECT_THROW(OXCaptureManager::initWithGCDQueueManager(nullptr, 0, delegate), std::invalid_argument);
    manager.reset();
    // Destroying the manager leaves the queue registered, so a later manager built on the same
    // registry gets the same queue.
    EXPECT_NE(queues->queueWithIdentifier("com.ovrix.sdk.camera_capture"), nullptr) << "the manager never removes it";
}

TEST_F(CaptureManagerTest, EachPreparationMakesANewSessionWithItsVideoDataOutput) {
    manager->prepareCaptureSession();
    const std::weak_ptr<AVCaptureSession> first = manager->captureSession();
    manager->prepareCaptureSession();
    const std::shared_ptr<AVCaptureSession> session = manager->captureSession();
    // The weak pointer expiring shows that nothing else kept the replaced session alive once the
    // second preparation swapped it out.
    EXPECT_TRUE(first.expired()) << "the previous session is let go";
    ASSERT_NE(session, nullptr);
    EXPECT_FALSE(session->isRunning());
    EXPECT_TRUE(session->inputs().empty());
    EXPECT_EQ(session->beginConfigurationCount(), 1u);
    EXPECT_EQ(session->commitConfigurationCount(), 2u) << "the locker's commit and its release's";
    ASSERT_EQ(session->outputs().size(), 1u);
    const std::shared_ptr<AVCaptureVideoDataOutput> output = session->outputs().front();
    EXPECT_TRUE(output->alwaysDiscardsLateVideoFrames());
    const NSDictionary settings = output->videoSettings();
    EXPECT_EQ(settings.count(), 1u);
    const NSNumber* format = settings.objectOfTypeForKey<NSNumber>(kCVPixelBufferPixelFormatTypeKey);
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->unsignedIntValue(), 875704438u);
    EXPECT_EQ(output->sampleBufferDelegate(), manager);
    EXPECT_EQ(output->sampleBufferCallbackQueue(), manager->outputQueue());

    // An output the session refuses is left out: the session then delivers and reports nothing.
    rig().setRefusesOutputs(true);
    startRunning();
    EXPECT_TRUE(manager->captureSession()->outputs().empty());
    EXPECT_TRUE(manager->isCaptureSessionRunning());
    // With no output attached, the rig has nowhere to hand the sample, so deliverSample reports
    // false and frameId stays 0.
    EXPECT_FALSE(rig().deliverSample());
    flushCaptureQueue();
    EXPECT_EQ(log->names(), (std::vector<std::string>{"manager.willStart", "manager.didStart"}));
    EXPECT_EQ(manager->frameId(), 0);
}

// Every failure here is reported synchronously: the call returns false, the handler never runs and
// the frame gate stays closed.
TEST_F(CaptureManagerTest, AStartThatCannotAttachTheCameraReturnsNoAndStartsNothing) {
    const NSError inUse(AVFoundationErrorDomain, -11852, {{NSLocalizedDescriptionKey, std::string("In use")}});
    struct Case {
        const char* name;
        std::function<std::shared_ptr<OXCaptureDevice>()> setUp;
        bool prepare;
        NSInteger code;
        std::string message;
    };
    // A code of 0 marks the cases that fail before any delegate call; the others expect exactly
    // one manager error with that code and message.
    const Case cases[] = {
        {"no camera at the position", [] { return captureDeviceAt(AVCaptureDevicePositionFront); }, true, 0, ""},
        {"no capture device", [] { return std::shared_ptr<OXCaptureDevice>(); }, true, 0, ""},
        {"the camera refuses an input",
         [&] {
             // The device is added inside the case's setUp, which runs after the rig was reset for
             // this case, so the refusal applies only here.
             CaptureRig::Device front = camera("front.1", AVCaptureDevicePositionFront);
             front.inputRefusal = inUse;
             rig().addDevice(front);
             return captureDeviceAt(AVCaptureDevicePositionFront);
         },
         true, 106,
         "Error creating device input for camera position '2'. ('Error Domain=AVFoundationErrorDomain Code=-11852 \"In "
         "use\"')"},
        {"the session refuses the input",
         [] {
             rig().setRefusesInputs(true);
             return captureDeviceAt(AVCaptureDevicePositionBack);
         },
         true, 107,
         "Error adding an input to the capture session. input: '<AVCaptureDeviceInput: [Back Camera]>' - device: "
         "'<AVCaptureDevice: [Back Camera][back.1]>'"},
        {"no session prepared", [] { return captureDeviceAt(AVCaptureDevicePositionBack); }, false, 107,
         "Error adding an input to the capture session. input: '<AVCaptureDeviceInput: [Back Camera]>' - device: "
         "'<AVCaptureDevice: [Back Camera][back.1]>'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // startOver resets the rig, so the fixture's SetUp steps are repeated by hand: manual
        // delivery, the back camera, a cleared log and a fresh, closed manager on the same queue
        // registry.
        startOver();
        rig().setManualDelivery(true);
        device = rig().addDevice(camera("back.1"));
        log->clear();
        manager = OXCaptureManager::initWithGCDQueueManager(queues, 0, delegate);
        // setUp runs after the new manager exists, so any devices or refusals it adds act on the
        // rig this manager will use.
        const std::shared_ptr<OXCaptureDevice> captureDevice = c.setUp();
        if (c.prepare) {
            manager->prepareCaptureSession();
        }
        bool handlerRan = false;
        EXPECT_FALSE(manager->startCaptureSessionWithCaptureDevice(captureDevice, [&] { handlerRan = true; }));
        flushCaptureQueue();
        EXPECT_FALSE(handlerRan);
        EXPECT_FALSE(manager->isAllowedToProcessFrames());
        EXPECT_FALSE(manager->isCaptureSessionRunning());
        if (c.code == 0) {
            EXPECT_TRUE(log->events().empty()) << "no delegate call";
            continue;
        }
        const std::vector<CaptureEvent> events = log->events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].name, "manager.error");
        // The start error is raised on the calling thread, not on the capture queue; runtime
        // errors, tested later, arrive on the capture queue instead.
        EXPECT_EQ(events[0].queue, "main") << "on the thread that asked for the start";
        EXPECT_EQ(events[0].errorDomain, "com.ovrix.vistrel.services.camera");
        EXPECT_EQ(events[0].errorCode, c.code);
        EXPECT_EQ(events[0].errorMessage, c.message);
        if (c.prepare) {
            EXPECT_TRUE(manager->captureSession()->inputs().empty());
            // A failed attach removes no output: the one added by prepareCaptureSession is still
            // present.
            EXPECT_EQ(manager->captureSession()->outputs().size(), 1u) << "the output stays";
        }
    }
}

TEST_F(CaptureManagerTest, AStartAttachesTheCameraRunsTheHandlerAndStartsTheSessionOnTheCaptureQueue) {
    manager->prepareCaptureSession();
    const std::shared_ptr<OXCaptureDevice> captureDevice = captureDeviceAt(AVCaptureDevicePositionBack);
    std::vector<bool> gateWhileHandling;
    Gate proceed;
    // Held, so the start block cannot have run when the start returns.
    dispatch_async(manager->outputQueue(), [&proceed] { proceed.wait(); });
    EXPECT_TRUE(manager->startCaptureSessionWithCaptureDevice(
        captureDevice, [&] { gateWhileHandling.push_back(manager->isAllowedToProcessFrames()); }));
    // The handler ran synchronously inside the start call, once, and saw the gate still closed;
    // the gate opens only after it returns.
    EXPECT_EQ(gateWhileHandling, std::vector<bool>{false}) << "the handler runs once, before the gate opens";
    EXPECT_TRUE(manager->isAllowedToProcessFrames());
    const std::shared_ptr<AVCaptureSession> session = manager->captureSession();
    ASSERT_EQ(session->inputs().size(), 1u);
    EXPECT_EQ(session->inputs().front()->device(), device);
    // The input is attached synchronously, but the session runs only when the held queue is
    // released.
    EXPECT_FALSE(session->isRunning());
    proceed.open();
    flushCaptureQueue();
    EXPECT_TRUE(manager->isCaptureSessionRunning());
    const std::vector<CaptureEvent> events = log->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "manager.willStart");
    EXPECT_EQ(events[1].name, "manager.didStart");
    for (const CaptureEvent& event : events) {
        EXPECT_EQ(event.queue, "com.ovrix.sdk.camera_capture");
    }

    // Started again while the session runs: the camera is attached again, the gate stays open,
    // and the start block finds the session running.
    const std::shared_ptr<AVCaptureDeviceInput> firstInput = session->inputs().front();
    EXPECT_TRUE(manager->startCaptureSessionWithCaptureDevice(captureDevice, nullptr));
    flushCaptureQueue();
    // A second start replaces the input with a new one, and the start block sees the session
    // already running and reports nothing.
    EXPECT_NE(session->inputs().front(), firstInput);
    EXPECT_TRUE(manager->isAllowedToProcessFrames());
    EXPECT_EQ(log->events().size(), 2u) << "no second will-start or did-start";
}

TEST_F(CaptureManagerTest, AStopReportsDidStopWhetherOrNotTheSessionRan) {
    manager->stopCaptureSession();
    flushCaptureQueue();
    // With no session at all, the stop block still reports didStop but skips willStop.
    EXPECT_EQ(log->names(), std::vector<std::string>{"manager.didStop"}) << "no session: no will-stop";

    log->clear();
    startRunning();
    manager->stopCaptureSession();
    // The gate closes synchronously in stopCaptureSession, before the capture queue runs the stop
    // itself.
    EXPECT_FALSE(manager->isAllowedToProcessFrames()) << "closed at once";
    flushCaptureQueue();
    EXPECT_FALSE(manager->isCaptureSessionRunning());
    EXPECT_EQ(log->names(),
              (std::vector<std::string>{"manager.willStart", "manager.didStart", "manager.willStop", "manager.didStop"}));
    for (const CaptureEvent& event : log->events()) {
        EXPECT_EQ(event.queue, "com.ovrix.sdk.camera_capture");
    }

    log->clear();
    manager->stopCaptureSession();
    flushCaptureQueue();
    EXPECT_EQ(log->names(), std::vector<std::string>{"manager.didStop"}) << "stopped already: no will-stop";
}

TEST_F(CaptureManagerTest, SamplesAreNumberedAcrossRunsAndEveryRunReportsItsSizeFirst) {
    startRunning();
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(rig().deliverSample());
    }
    manager->stopCaptureSession();
    // A stop resets the sample step at once, so the next run's first sample reports the size
    // again.
    EXPECT_EQ(manager->processOutputSamplerFromConnection(), OXCaptureManager::SampleStep::InitialSampleBuffer);
    startRunning();
    EXPECT_TRUE(rig().deliverSample());
    // frameId is not reset by a stop: three samples in the first run and one in the second give 4.
    EXPECT_EQ(manager->frameId(), 4);

    std::vector<std::string> sequence;
    std::vector<int64_t> ids;
    for (const CaptureEvent& event : log->events()) {
        if (event.name == "manager.size" || event.name == "manager.sample") {
            sequence.push_back(event.name);
            EXPECT_EQ(event.queue, "com.ovrix.sdk.camera_capture");
            // Both size and sample events carry the rig's sample dimensions, 1280 by 720.
            EXPECT_EQ(event.size.width, 1280);
            EXPECT_EQ(event.size.height, 720);
        }
        if (event.name == "manager.sample") {
            ids.push_back(event.frameId);
        }
    }
    EXPECT_EQ(sequence, (std::vector<std::string>{"manager.size", "manager.sample", "manager.sample", "manager.sample",
                                                   "manager.size", "manager.sample"}));
    // Sample ids run 1, 2, 3, 4 across the two runs, with no restart after the stop.
    EXPECT_EQ(ids, (std::vector<int64_t>{1, 2, 3, 4}));
    const std::shared_ptr<AVCaptureVideoDataOutput> output = manager->captureSession()->outputs().front();
    EXPECT_EQ(delegate->lastConnection(), output->connectionWithMediaType(AVMediaTypeVideo));
    EXPECT_NE(delegate->lastConnection(), nullptr);
}

TEST_F(CaptureManagerTest, SamplesArrivingBetweenTheStopRequestAndTheStopAreNeitherCountedNorDelivered) {
    startRunning();
    ASSERT_TRUE(rig().deliverSample());
    log->clear();
    Gate proceed;
    // The capture queue is held, so the sample's callback from the async delivery waits behind
    // this block.
    dispatch_async(manager->outputQueue(), [&proceed] { proceed.wait(); });
    auto delivered = std::async(std::launch::async, [] { return CaptureRig::shared().deliverSample(); });
    // A count of 2 includes the sample delivered before the log was cleared, so the second one is
    // now made and its callback is pending.
    ASSERT_TRUE(ovrix::test::eventually([] { return CaptureRig::shared().sampleCounts().made == 2; }));
    // The stop closes the gate while that callback waits; when the queue is released, the callback
    // finds the gate closed and neither numbers nor reports the sample.
    manager->stopCaptureSession();
    proceed.open();
    // The rig still counts the hand-off as delivered, since the output accepted the sample before
    // the manager dropped it.
    EXPECT_TRUE(delivered.get()) << "the output handed it over";
    flushCaptureQueue();
    EXPECT_EQ(manager->frameId(), 1);
    EXPECT_EQ(log->count("manager.sample"), 0u);
    EXPECT_EQ(log->count("manager.didStop"), 1u);
}

TEST_F(CaptureManagerTest, ARuntimeErrorOfTheRunningSessionReachesTheDelegateOnTheCaptureQueue) {
    startRunning();
    log->clear();
    const NSError reset(AVFoundationErrorDomain, -11819, {{NSLocalizedDescriptionKey, std::string("Media services reset")}});
    ASSERT_TRUE(rig().failSession(reset));
    flushCaptureQueue();
    const std::vector<CaptureEvent> errors = log->named("manager.error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].queue, "com.ovrix.sdk.camera_capture");
    // A runtime error is passed on with the framework's own domain, code and description, not the
    // manager's error domain used for start failures.
    EXPECT_EQ(errors[0].errorDomain, AVFoundationErrorDomain);
    EXPECT_EQ(errors[0].errorCode, -11819);
    EXPECT_EQ(errors[0].errorMessage, "Media services reset");
    EXPECT_FALSE(manager->isCaptureSessionRunning());

    // A session the manager replaced is no longer listened to.
    const std::shared_ptr<AVCaptureSession> old = manager->captureSession();
    // Preparing replaces the session, and the manager stops observing notifications from the old
    // one.
    manager->prepareCaptureSession();
    log->clear();
    // A runtime error posted for the replaced session then reaches no delegate, because the
    // manager listens only to its current session.
    NSNotificationCenter::defaultCenter()->postNotificationName(AVCaptureSessionRuntimeErrorNotification, old,
                                                                NSDictionary{{AVCaptureSessionErrorKey, reset}});
    flushCaptureQueue();
    EXPECT_EQ(log->count("manager.error"), 0u);
}

TEST_F(CaptureManagerTest, BlocksThatRunAfterTheManagerHasGoneDoNothing) {
    startRunning();
    log->clear();
    // The queue is read before the manager is destroyed, since it is needed for the final wait.
    const dispatch_queue_t queue = manager->outputQueue();
    Gate proceed;
    dispatch_async(queue, [&proceed] { proceed.wait(); });
    // Stop, prepare and start each queue work behind the held block; none of it can run before the
    // manager is reset below.
    manager->stopCaptureSession();
    manager->prepareCaptureSession();
    ASSERT_TRUE(manager->startCaptureSessionWithCaptureDevice(captureDeviceAt(AVCaptureDevicePositionBack), nullptr));
    // The delegate is still alive through the fixture, so an empty log means the queued blocks did
    // nothing, not that nobody was there to record them.
    manager.reset();
    proceed.open();
    dispatch_sync(queue, [] {});
    EXPECT_TRUE(log->events().empty());
}

}  // namespace
