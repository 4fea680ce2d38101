// The render loop drivers on a scripted target: the GCD driver's render thread, frames on the
// render queue and pauses, the single-threaded driver on the caller's run loop, the renderer
// between them and their delegates, and the main-thread coordinator. Display-link refreshes come
// from the test (tickDisplayLinks), one at a time.
#include "platform/compat/dispatch/queue.h"
#include "platform/compat/foundation/NSException.h"
#include "platform/compat/foundation/NSRunLoop.h"
#include "platform/compat/foundation/NSThread.h"
#include "platform/compat/quartzcore/CADisplayLink.h"
#include "platform/compat/quartzcore/CALayer.h"
#include "platform/compat/uikit/UIImage.h"
#include "platform/ios/rendering/OXGCDDriver.h"
#include "platform/ios/rendering/OXRenderer.h"
#include "platform/ios/rendering/OXRendererDelegate.h"
#include "platform/ios/rendering/OXSingleThreadedDriver.h"
#include "platform/ios/rendering/OXThreadCoordinator.h"
#include "tests/platform/ios/support/ScriptedRenderTarget.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using ovrix::test::eventually;
using ovrix::test::ScriptedRenderTarget;
using Calls = std::vector<std::string>;

// Hears the driver's frames into the target's record.
class RecordingDriverDelegate : public OXDriverDelegate {
public:
    // The delegate writes "will-render" and "did-render" into the target's own call record, so
    // delegate calls interleave with the target's calls in one list. The time and duration are
    // atomic because the render thread writes them.
    explicit RecordingDriverDelegate(ScriptedRenderTarget* target) : _target(target) {}
    void driverWillRenderNewFrameAtTime(OXDriver*, double time, double duration) override {
        _target->record("will-render");
        lastTime = time;
        lastDuration = duration;
    }
    void driverDidRenderNewFrame(OXDriver*) override { _target->record("did-render"); }

    std::atomic<double> lastTime{0};
    std::atomic<double> lastDuration{0};

private:
    ScriptedRenderTarget* _target;
};

// The display-link clock of the tests: each refresh 1/60 s after the last.
class RefreshClock {
public:
    // One refresh that fires at least one link; waits (bounded) until the driver's link is on
    // its run loop.
    bool tick() {
        // eventually retries the body until it succeeds, and each try advances the clock by 1/60.
        // The time therefore keeps rising even when a try fires no link because the driver's link
        // is not yet on its run loop.
        return eventually([this] {
            _time += 1.0 / 60;
            return ovrix::compat::tickDisplayLinks(_time) > 0;
        });
    }

private:
    // The clock starts at 100, so any recorded frame time is above 100.
    double _time = 100;
};

std::shared_ptr<CALayer> layerOfSize(CGFloat width, CGFloat height) {
    auto layer = std::make_shared<CALayer>();
    layer->setFrame(CGRectMake(0, 0, width, height));
    return layer;
}

TEST(OXDriverTest, FrameIntervalIsTheMaximumOverTheTargetAndOneForATargetThatIsNotPositive) {
    struct Case {
        int64_t target;
        int64_t maximum;
        int64_t interval;
    };
    // 60 over 30 is exactly 2, and 60 over 25 (2.4) also gives 2. A target of 0 or a negative
    // target gives an interval of 1.
    for (const Case& c : {Case{30, 60, 2}, Case{25, 60, 2}, Case{60, 60, 1}, Case{0, 60, 1}, Case{-5, 60, 1}}) {
        EXPECT_EQ(OXDriver::frameIntervalFromTargetFrameRate(c.target, c.maximum), c.interval)
            << c.target << " of " << c.maximum;
    }
}

TEST(OXThreadCoordinatorTest, OnTheMainThreadEveryModeRunsAtOnce) {
    for (int64_t mode : {0, 1, 2}) {
        bool ran = false;
        // On the main thread each mode runs the block at once. The drain afterwards finds nothing
        // posted.
        OXThreadCoordinator::performBlockOnMainThread([&] { ran = true; }, mode);
        EXPECT_TRUE(ran) << "mode " << mode;
    }
    EXPECT_EQ(ovrix::compat::drainMainQueue(), 0u);
}

TEST(OXThreadCoordinatorTest, OffTheMainThreadModeOnePostsModeZeroWaitsAndOtherModesDrop) {
    std::atomic<int> ranOnMain{0};
    std::atomic<int> ranElsewhere{0};
    auto block = [&] { (NSThread::isMainThread() ? ranOnMain : ranElsewhere)++; };

    // From another thread, mode 2 drops the block and mode 1 posts it to the main queue. The one
    // drained block is therefore mode 1's.
    std::thread([&] { OXThreadCoordinator::performBlockOnMainThread(block, 2); }).join();
    std::thread([&] { OXThreadCoordinator::performBlockOnMainThread(block, 1); }).join();
    EXPECT_EQ(ranOnMain, 0) << "mode 1 runs only when the main queue drains";
    EXPECT_EQ(ovrix::compat::drainMainQueue(), 1u) << "mode 2 posted nothing";
    EXPECT_EQ(ranOnMain, 1);

    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        OXThreadCoordinator::performBlockOnMainThread(block, 0);
        returned = true;
    });
    // Mode 0 blocks the waiter thread until the main queue runs the block, so the drain is retried
    // with a 10 ms wait until it finds that block.
    ASSERT_TRUE(eventually([&] { return ovrix::compat::drainMainQueue(std::chrono::milliseconds(10)) > 0; }));
    waiter.join();
    EXPECT_TRUE(returned);
    EXPECT_EQ(ranOnMain, 2);
    EXPECT_EQ(ranElsewhere, 0);
}

class OXGCDDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        queue = dispatch_queue_create("com.ovrix.sdk.render_queue", DISPATCH_QUEUE_SERIAL);
        target = std::make_shared<ScriptedRenderTarget>();
        driver = std::make_shared<OXGCDDriver>(queue, target, 60);
        delegate = std::make_shared<RecordingDriverDelegate>(target.get());
        driver->setDriverDelegate(delegate);
        layer = layerOfSize(375, 667);
    }

    void TearDown() override {
        // The gate is opened first so a frame held at it can finish before the driver is released.
        // The drain then runs any layout requests the driver left on the main queue.
        target->openGate();
        driver.reset();
        queue.reset();
        ovrix::compat::drainMainQueue();
    }

    // With no render block given, the default one records "render". The init and finish blocks
    // always record their own names.
    void start(OXDriver::RenderBlock render = nullptr) {
        ScriptedRenderTarget* t = target.get();
        if (!render) {
            render = [t](std::shared_ptr<CADisplayLink>) { t->record("render"); };
        }
        driver->startRenderingWithTargetFrameRate(
            60, [t] { t->record("init"); }, std::move(render), [t] { t->record("finish"); });
    }

    // One refresh, waiting until the driver has counted it as dropped.
    void tickDropped() {
        // Succeeds only after the driver's drop counter has grown by exactly one.
        const uint64_t before = driver->frameDropCounter();
        ASSERT_TRUE(clock.tick());
        ASSERT_TRUE(eventually([&] { return driver->frameDropCounter() == before + 1; }));
    }

    // One refresh, waiting until its frame has been drawn and the driver is free again.
    void tickDrawn() {
        // Succeeds only when one more "did-render" has been recorded and the driver is no longer
        // running a frame.
        const std::size_t frames = target->count("did-render");
        ASSERT_TRUE(clock.tick());
        ASSERT_TRUE(eventually([&] { return target->count("did-render") == frames + 1 && !driver->running(); }));
    }

    dispatch_queue_t queue;
    std::shared_ptr<ScriptedRenderTarget> target;
    std::shared_ptr<OXGCDDriver> driver;
    std::shared_ptr<RecordingDriverDelegate> delegate;
    std::shared_ptr<CALayer> layer;
    RefreshClock clock;
};

TEST_F(OXGCDDriverTest, UsableTargetInitialisesOnceThenDrawsEachFrameInOrder) {
    // A layer given before the start is kept as the temporary layer and reaches the target only
    // during initialisation.
    driver->setLayer(layer);
    EXPECT_EQ(driver->temporaryLayer(), layer);
    EXPECT_EQ(target->count("setLayer"), 0u) << "a layer before the start waits for it";

    start();
    ASSERT_TRUE(eventually([&] { return driver->isInitialized(); }));
    EXPECT_EQ((Calls{"setupBasis", "enableBasis", "setLayer", "setup", "disableBasis", "enableBasis", "init",
                     "disableBasis"}),
              target->calls());
    EXPECT_EQ(driver->currentLayer(), layer);
    EXPECT_EQ(driver->temporaryLayer(), nullptr);

    const std::size_t mark = target->callCount();
    tickDrawn();
    EXPECT_EQ((Calls{"will-render", "begin", "enableBasis", "render", "end", "present", "did-render"}),
              target->callsSince(mark));
    EXPECT_GT(delegate->lastTime, 100.0);
    // The duration is the refresh clock's 1/60 step.
    EXPECT_DOUBLE_EQ(delegate->lastDuration, 1.0 / 60);

    // A second start keeps the thread and the initialisation, and takes the new blocks.
    const std::shared_ptr<NSThread> thread = driver->renderThread();
    ScriptedRenderTarget* t = target.get();
    start([t](std::shared_ptr<CADisplayLink>) { t->record("render-2"); });
    EXPECT_EQ(driver->renderThread(), thread);
    tickDrawn();
    EXPECT_EQ(target->count("init"), 1u);
    EXPECT_EQ(target->count("render-2"), 1u);
    // The second start runs the basis setup again but not the init block.
    EXPECT_EQ(target->count("setupBasis"), 2u);
    EXPECT_EQ(driver->frameDropCounter(), 0u);
}

TEST_F(OXGCDDriverTest, UnusableTargetDropsEveryTickAndEachAttemptAsksForALayout) {
    // While the target refuses layers, initialisation fails, and every refresh is counted as a
    // drop.
    target->acceptsLayers = false;
    driver->setLayer(layer);
    start();
    for (int i = 0; i < 3; ++i) {
        tickDropped();
    }
    // An empty synchronous block waits until the render queue has run all the work already on it.
    dispatch_sync(queue, [] {});
    EXPECT_EQ(driver->frameDropCounter(), 3u);
    EXPECT_FALSE(driver->isInitialized());
    EXPECT_EQ(target->count("init"), 0u);
    EXPECT_EQ(target->count("begin"), 0u);

    // The first attempt at the thread's start and one per tick, each a layout request on the
    // main queue; the requests queue one layout pass of the layer, which runs in the same turn.
    const unsigned long layoutsBefore = layer->needsLayoutCount();
    // Four layout requests (the thread's first attempt plus three ticks) plus the one layout pass
    // they queue on the layer.
    EXPECT_EQ(ovrix::compat::drainMainQueue(), 4u + 1u);
    EXPECT_EQ(layer->needsLayoutCount(), layoutsBefore + 4);
    EXPECT_FALSE(layer->needsLayout()) << "laid out";

    // Once a layout hands over a layer the target takes, the next tick's attempt initialises.
    target->acceptsLayers = true;
    // The layer is handed over again now that the target accepts it. The next tick is still
    // dropped, but its attempt initialises.
    driver->setLayer(layer);
    tickDropped();
    ASSERT_TRUE(eventually([&] { return driver->isInitialized(); }));
    tickDrawn();
    EXPECT_EQ(target->count("init"), 1u);
}

TEST_F(OXGCDDriverTest, TicksWhileAFrameIsInFlightAreDroppedAndPostNothing) {
    driver->setLayer(layer);
    start();
    ASSERT_TRUE(eventually([&] { return driver->isInitialized(); }));
    // The closed gate holds the first frame inside the target, so the ticks below arrive while a
    // frame is in flight.
    target->closeGate();
    ASSERT_TRUE(clock.tick());
    ASSERT_TRUE(eventually([&] { return target->waitingAtGate(); }));
    EXPECT_TRUE(driver->running());
    for (int i = 0; i < 3; ++i) {
        tickDropped();
    }
    EXPECT_EQ(driver->frameDropCounter(), 3u);
    target->openGate();
    ASSERT_TRUE(eventually([&] { return !driver->running(); }));
    dispatch_sync(queue, [] {});
    EXPECT_EQ(target->count("begin"), 1u);
    EXPECT_EQ(target->count("did-render"), 1u);
}

TEST_F(OXGCDDriverTest, PauseReturnsOnlyAfterAFrameLongerThanTheGroupWaitThenFinishesAndClears) {
    driver->setLayer(layer);
    ScriptedRenderTarget* t = target.get();
    // The render block sleeps 1.5 s, which the test's name says is longer than the driver's group
    // wait.
    start([t](std::shared_ptr<CADisplayLink>) {
        t->record("render");
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        t->record("render-done");
    });
    ASSERT_TRUE(eventually([&] { return driver->isInitialized(); }));
    ASSERT_TRUE(clock.tick());
    ASSERT_TRUE(eventually([&] { return target->count("render") == 1; }));
    const std::size_t mark = target->callCount();

    // pauseRendering returns only after the slow frame has ended and been presented, then runs
    // finish, clear and pause(YES), each bracketed by the basis calls.
    driver->pauseRendering(true);
    EXPECT_EQ((Calls{"render-done", "end", "present", "did-render", "enableBasis", "finish", "disableBasis",
                     "enableBasis", "clear", "pause(YES)", "disableBasis"}),
              target->callsSince(mark));
    EXPECT_FALSE(driver->rendering());
    EXPECT_FALSE(driver->running());
    EXPECT_FALSE(driver->isInitialized());
    EXPECT_EQ(driver->renderThread(), nullptr);
    EXPECT_EQ(driver->renderRunLoop(), nullptr);

    // A layer handed over while paused waits for the next start, which initialises anew.
    driver->setLayer(layer);
    EXPECT_EQ(driver->temporaryLayer(), layer);
    start();
    ASSERT_TRUE(eventually([&] { return driver->isInitialized(); }));
    EXPECT_EQ(target->count("init"), 2u);
    tickDrawn();
}

TEST_F(OXGCDDriverTest, PauseWhileIdleSkipsTheWaitsButStillClearsAndForwardsTheFlag) {
    // With no frame in flight, the pause skips the waits but still clears and forwards its flag.
    driver->pauseRendering(false);
    EXPECT_EQ((Calls{"enableBasis", "clear", "pause(NO)", "disableBasis"}), target->calls());
}

TEST_F(OXGCDDriverTest, PauseOnTheRenderQueueRaisesInsteadOfWaitingForItself) {
    driver->setLayer(layer);
    start();
    ASSERT_TRUE(eventually([&] { return driver->isInitialized(); }));
    bool raised = false;
    // Called on the render queue itself, pauseRendering raises NSInternalInconsistencyException
    // rather than waiting on its own queue. The driver keeps rendering and the next frame still
    // draws.
    dispatch_sync(queue, [&] {
        try {
            driver->pauseRendering(true);
        } catch (const NSException& exception) {
            raised = exception.name() == NSInternalInconsistencyException;
        }
    });
    EXPECT_TRUE(raised);
    EXPECT_TRUE(driver->rendering());
    tickDrawn();
}

TEST_F(OXGCDDriverTest, ReleasedDriverEndsItsThreadAndStopsItsTarget) {
    driver->setLayer(layer);
    start();
    ASSERT_TRUE(eventually([&] { return driver->isInitialized(); }));
    const std::shared_ptr<NSThread> thread = driver->renderThread();
    ASSERT_NE(thread, nullptr);
    const std::size_t mark = target->callCount();
    // Releasing the last reference ends the render thread and runs finish, then clear, then
    // pause(NO) on the target.
    driver.reset();
    EXPECT_TRUE(eventually([&] { return thread->isFinished(); }));
    EXPECT_EQ((Calls{"enableBasis", "finish", "disableBasis", "enableBasis", "clear", "pause(NO)", "disableBasis"}),
              target->callsSince(mark));
}

TEST_F(OXGCDDriverTest, TeardownStopsARenderingDriverAndIsIdleOtherwise) {
    // On a driver that never started, teardown touches the target not at all.
    driver->teardown();
    EXPECT_TRUE(target->calls().empty());
    driver->setLayer(layer);
    start();
    ASSERT_TRUE(eventually([&] { return driver->isInitialized(); }));
    driver->teardown();
    EXPECT_FALSE(driver->rendering());
    EXPECT_EQ(target->count("pause(NO)"), 1u);
    EXPECT_EQ(target->count("finish"), 1u);
}

class OXSingleThreadedDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        target = std::make_shared<ScriptedRenderTarget>();
        driver = std::make_shared<OXSingleThreadedDriver>(target, 60);
        layer = layerOfSize(375, 667);
    }
    void TearDown() override { driver.reset(); }

    // One refresh, performed on this thread's run loop.
    void tick() {
        ASSERT_TRUE(clock.tick());
        // Running the default mode with a deadline of now performs the already fired link once on
        // this thread.
        NSRunLoop::currentRunLoop()->runMode(NSDefaultRunLoopMode, std::chrono::steady_clock::now());
    }

    std::shared_ptr<ScriptedRenderTarget> target;
    std::shared_ptr<OXSingleThreadedDriver> driver;
    std::shared_ptr<CALayer> layer;
    RefreshClock clock;
};

TEST_F(OXSingleThreadedDriverTest, TicksOnTheCallersRunLoopRebuildOnceForALayerAndRunNoInitOrFinish) {
    ScriptedRenderTarget* t = target.get();
    driver->setLayer(layer);
    driver->startRenderingWithTargetFrameRate(
        60, [t] { t->record("init"); }, [t](std::shared_ptr<CADisplayLink>) { t->record("render"); },
        [t] { t->record("finish"); });
    ASSERT_NE(driver->displayLink(), nullptr);
    tick();
    // The single-threaded driver's first tick clears, hands over the layer and sets up inside the
    // basis, then draws. The init block never runs.
    EXPECT_EQ((Calls{"setupBasis", "enableBasis", "clear", "setLayer", "setup", "disableBasis", "enableBasis", "begin",
                     "render", "end", "present", "disableBasis"}),
              target->calls());
    EXPECT_EQ(target->lastLayer(), layer);

    std::size_t mark = target->callCount();
    tick();
    EXPECT_EQ((Calls{"enableBasis", "begin", "render", "end", "present", "disableBasis"}), target->callsSince(mark));

    // A layer given after the start sets shouldHandleRotate. The next tick hands the layer to the
    // target as its third call and clears the flag.
    driver->setLayer(layer);
    EXPECT_TRUE(driver->shouldHandleRotate());
    mark = target->callCount();
    tick();
    EXPECT_EQ(target->callsSince(mark).at(2), "setLayer");
    EXPECT_FALSE(driver->shouldHandleRotate());

    driver->pauseRendering(true);
    // Pausing removes the display link, so no link fires afterwards, and the finish block has not
    // run either.
    EXPECT_EQ(driver->displayLink(), nullptr);
    EXPECT_EQ(ovrix::compat::tickDisplayLinks(1000), 0u) << "the link left the run loop";
    EXPECT_EQ(target->count("init"), 0u);
    EXPECT_EQ(target->count("finish"), 0u);
}

class RecordingRendererDelegate : public OXRendererDelegate {
public:
    void rendererWillRenderNewFrameAtTime(OXRenderer* renderer, double time, double) override {
        events.push_back("will " + std::to_string(time));
        sender = renderer;
    }
    void rendererDidRenderFrame(OXRenderer*) override { events.push_back("did"); }
    void rendererDidGenerateImageFromFrame(OXRenderer*, std::shared_ptr<UIImage> image) override {
        // Records whether the image arrived on the main thread.
        events.push_back(NSThread::isMainThread() ? "image on main" : "image elsewhere");
        lastImage = image;
    }
    std::vector<std::string> events;
    OXRenderer* sender = nullptr;
    std::shared_ptr<UIImage> lastImage;
};

TEST(OXRendererTest, ForwardsLayersStartsAndFramesAndHandsImagesOverOnTheMainQueue) {
    auto target = std::make_shared<ScriptedRenderTarget>();
    auto driver = std::make_shared<OXSingleThreadedDriver>(target, 60);
    auto renderer = std::make_shared<OXRenderer>(driver, target);
    auto delegate = std::make_shared<RecordingRendererDelegate>();
    renderer->setDelegate(delegate);
    // The renderer is the driver's delegate, so driver frames reach the test's delegate through
    // the renderer.
    driver->setDriverDelegate(renderer);
    EXPECT_EQ(renderer->currentRenderDriver(), driver);
    EXPECT_EQ(renderer->currentRenderTarget(), target);

    auto layer = layerOfSize(10, 10);
    renderer->setLayer(layer);
    EXPECT_EQ(driver->currentLayer(), layer);
    NSError error;
    EXPECT_TRUE(renderer->startRenderingWithTargetFrameRate(30, nullptr, nullptr, nullptr, &error));
    EXPECT_EQ(driver->targetFrameRate(), 30);

    // The test calls the renderer's driver-delegate methods directly. std::to_string prints 2.5 as
    // "2.500000".
    renderer->driverWillRenderNewFrameAtTime(driver.get(), 2.5, 1.0 / 60);
    renderer->driverDidRenderNewFrame(driver.get());
    EXPECT_EQ((Calls{"will 2.500000", "did"}), delegate->events);
    EXPECT_EQ(delegate->sender, renderer.get());

    auto image = std::make_shared<UIImage>(1, 1, std::vector<uint8_t>(4, 255));
    // An image reported from another thread is posted to the main queue. The delegate sees it only
    // when that queue drains.
    std::thread([&] { renderer->driverDidGenerateImageFromFrame(driver.get(), image); }).join();
    EXPECT_EQ(delegate->events.size(), 2u) << "images go through the main queue";
    EXPECT_EQ(ovrix::compat::drainMainQueue(), 1u);
    EXPECT_EQ(delegate->events.back(), "image on main");
    EXPECT_EQ(delegate->lastImage, image);

    // An image whose renderer is gone by the time the main queue runs reaches no one.
    renderer->driverDidGenerateImageFromFrame(driver.get(), image);
    renderer->pauseRendering(false);
    renderer.reset();
    EXPECT_EQ(ovrix::compat::drainMainQueue(), 1u);
    EXPECT_EQ(delegate->events.size(), 3u);
}

}  // namespace
