/*
 * Tests display links driven through per-thread run loops. tickDisplayLinks, or the real-time
 * refresh, signals the links added to run loops, and a link's callback runs only when its thread's
 * run loop is run. Each test runs its loop on an NSThread, waits for it through gates, and shares
 * state with it under a mutex or through atomics. A run loop with no source returns at once, and a
 * stop sent while it is not running is lost.
 */
#include "platform/compat/foundation/NSRunLoop.h"
#include "platform/compat/foundation/NSThread.h"
#include "platform/compat/quartzcore/CADisplayLink.h"
#include "platform/compat/uikit/UIScreen.h"
#include "tests/support/Eventually.h"
#include "tests/support/Gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using ovrix::test::eventually;
using ovrix::test::Gate;

// Runs `work` on an NSThread (whose run loop is its own) and waits for it to end. The signal is
// shared: the thread may still be inside open() when the wait returns.
void onThreadWithRunLoop(const std::function<void()>& work) {
    auto done = std::make_shared<Gate>();
    // Capturing work by reference relies on the wait below holding the caller's frame until work
    // returns.
    NSThread::initWithBlock([&work, done] {
        work();
        done->open();
    })->start();
    done->wait();
}

struct Firing {
    double timestamp;
    double duration;
};

TEST(CADisplayLink, AtThirtyFramesASecondItFiresOnEveryOtherRefreshOfTheScreen) {
    onThreadWithRunLoop([] {
        const std::shared_ptr<NSRunLoop> runLoop = NSRunLoop::currentRunLoop();
        std::vector<Firing> firings;
        const std::shared_ptr<CADisplayLink> link = UIScreen::mainScreen()->displayLinkWithTarget(
            [&](const std::shared_ptr<CADisplayLink>& fired) { firings.push_back({fired->timestamp(), fired->duration()}); });
        link->setPreferredFramesPerSecond(30);
        // Added in the common modes, the link still fires while the loop runs in the default mode.
        link->addToRunLoop(runLoop, NSRunLoopCommonModes);
        for (int refresh = 0; refresh < 60; ++refresh) {
            // Refresh n comes at n/60 s. At 30 per second the link fires on refreshes 0, 2, ...,
            // 58, thirty in all, each reporting the screen's 1/60 s duration.
            ovrix::compat::tickDisplayLinks(refresh / 60.0);
            runLoop->runMode(NSDefaultRunLoopMode, std::chrono::steady_clock::now());
        }
        ASSERT_EQ(firings.size(), 30u);
        for (std::size_t i = 0; i < firings.size(); ++i) {
            EXPECT_DOUBLE_EQ(firings[i].timestamp, (2.0 * i) / 60.0);
            EXPECT_DOUBLE_EQ(firings[i].duration, 1.0 / 60.0);
        }
        // targetTimestamp is the last firing's timestamp plus one duration, which here is 58/60 +
        // 1/60.
        EXPECT_DOUBLE_EQ(link->targetTimestamp(), 58.0 / 60.0 + 1.0 / 60.0);

        // Paused, it lets refreshes pass; at the screen's rate it fires on each.
        firings.clear();
        link->setPaused(true);
        ovrix::compat::tickDisplayLinks(1.0);
        runLoop->runMode(NSDefaultRunLoopMode, std::chrono::steady_clock::now());
        EXPECT_TRUE(firings.empty());
        link->setPaused(false);
        // 0 asks for the screen's own rate, so each refresh fires.
        link->setPreferredFramesPerSecond(0);
        for (int refresh = 0; refresh < 3; ++refresh) {
            ovrix::compat::tickDisplayLinks(2.0 + refresh / 60.0);
            runLoop->runMode(NSDefaultRunLoopMode, std::chrono::steady_clock::now());
        }
        EXPECT_EQ(firings.size(), 3u);
        // Invalidated before the work ends because the callback writes the local firings by
        // reference.
        link->invalidate();
    });
}

TEST(CADisplayLink, AnInvalidatedLinkLeavesItsRunLoopAndReleasesItsCallback) {
    onThreadWithRunLoop([] {
        const std::shared_ptr<NSRunLoop> runLoop = NSRunLoop::currentRunLoop();
        auto target = std::make_shared<int>(0);
        const std::weak_ptr<int> watched = target;
        const std::shared_ptr<CADisplayLink> link =
            CADisplayLink::displayLinkWithTarget([target](const std::shared_ptr<CADisplayLink>&) { ++*target; });
        // From here only the callback's capture holds target, so its release can be seen through
        // watched.
        target.reset();
        link->addToRunLoop(runLoop, NSDefaultRunLoopMode);
        // tickDisplayLinks returns how many links it signalled: one while the link is added, none
        // after invalidation.
        EXPECT_EQ(ovrix::compat::tickDisplayLinks(0.0), 1u);
        EXPECT_TRUE(runLoop->runMode(NSDefaultRunLoopMode, std::chrono::steady_clock::now()));
        EXPECT_EQ(*watched.lock(), 1);
        // A refresh signalled before the invalidation is not delivered after it.
        EXPECT_EQ(ovrix::compat::tickDisplayLinks(1.0 / 60), 1u);
        link->invalidate();
        // Invalidation drops the callback at once, which frees what it captured.
        EXPECT_TRUE(watched.expired());
        EXPECT_EQ(ovrix::compat::tickDisplayLinks(2.0 / 60), 0u);
        EXPECT_FALSE(runLoop->runMode(NSDefaultRunLoopMode, std::chrono::steady_clock::now()))
            << "no source is left";
        link->addToRunLoop(runLoop, NSDefaultRunLoopMode);
        EXPECT_EQ(ovrix::compat::tickDisplayLinks(3.0 / 60), 0u) << "an invalidated link cannot be added again";
    });
}

TEST(NSRunLoop, RunsUntilStoppedAndLosesAStopThatComesWhileItIsNotRunning) {
    std::shared_ptr<NSRunLoop> renderRunLoop;
    std::mutex published;
    Gate loopKnown;
    Gate mayRun;
    std::atomic<int> ticks{0};
    std::atomic<bool> runReturned{false};
    std::atomic<bool> returnedWithoutSources{false};
    const std::shared_ptr<NSThread> thread = NSThread::initWithBlock([&] {
        const std::shared_ptr<NSRunLoop> runLoop = NSRunLoop::currentRunLoop();
        runLoop->run();  // nothing attached yet: returns at once
        returnedWithoutSources = true;
        {
            std::lock_guard<std::mutex> lock(published);
            renderRunLoop = runLoop;
        }
        loopKnown.open();
        // The link is added only after the main thread's stop, so that stop reaches a loop that is
        // not running.
        mayRun.wait();
        const std::shared_ptr<CADisplayLink> link =
            CADisplayLink::displayLinkWithTarget([&](const std::shared_ptr<CADisplayLink>&) { ++ticks; });
        link->addToRunLoop(runLoop, NSDefaultRunLoopMode);
        // This runs until a stop arrives while it is running, so the earlier, lost stop does not
        // end it.
        runLoop->run();
        link->invalidate();
        runReturned = true;
    });
    thread->start();
    loopKnown.wait();
    EXPECT_TRUE(returnedWithoutSources);
    std::shared_ptr<NSRunLoop> runLoop;
    {
        std::lock_guard<std::mutex> lock(published);
        runLoop = renderRunLoop;
    }
    runLoop->stop();  // not running: lost
    mayRun.open();
    // Refreshes from this thread reach the render thread's loop, which still runs.
    ASSERT_TRUE(eventually([&] {
        ovrix::compat::tickDisplayLinks(0.0);
        return ticks >= 3;
    }));
    // ticks reached 3 and run has still not returned, so the lost stop had no effect.
    EXPECT_FALSE(runReturned);
    EXPECT_TRUE(runLoop->isRunning());
    // Sent while the loop is running, this stop ends run. The thread then invalidates its link and
    // finishes.
    runLoop->stop();
    EXPECT_TRUE(eventually([&] { return thread->isFinished(); }));
    EXPECT_TRUE(runReturned);
}

TEST(CADisplayLink, TheRealTimeRefreshTicksLinksUntilSwitchedOff) {
    std::atomic<int> ticks{0};
    std::shared_ptr<NSRunLoop> runLoop;
    std::mutex published;
    Gate running;
    const std::shared_ptr<NSThread> thread = NSThread::initWithBlock([&] {
        const std::shared_ptr<CADisplayLink> link =
            CADisplayLink::displayLinkWithTarget([&](const std::shared_ptr<CADisplayLink>&) { ++ticks; });
        {
            std::lock_guard<std::mutex> lock(published);
            runLoop = NSRunLoop::currentRunLoop();
        }
        link->addToRunLoop(runLoop, NSDefaultRunLoopMode);
        running.open();
        runLoop->run();
        link->invalidate();
    });
    thread->start();
    running.wait();
    // Switched on only after the link is added and its thread is about to run. It ticks the link
    // without any tickDisplayLinks calls from the test.
    ovrix::compat::setRealTimeDisplayLinks(true);
    EXPECT_TRUE(eventually([&] { return ticks >= 3; }));
    ovrix::compat::setRealTimeDisplayLinks(false);
    std::shared_ptr<NSRunLoop> loop;
    {
        std::lock_guard<std::mutex> lock(published);
        loop = runLoop;
    }
    // Stop is repeated because a first one may arrive before run starts, and would then be lost.
    ASSERT_TRUE(eventually([&] {
        loop->stop();
        return thread->isFinished();
    }));
}

}  // namespace
