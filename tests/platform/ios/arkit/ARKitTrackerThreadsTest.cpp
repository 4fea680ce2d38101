// Session callbacks on the main thread while another thread adds and removes observers: every
// observer present throughout hears every callback, and nothing races.
#include "platform/ios/arkit/OXARKitTracker.h"

#include "platform/compat/arkit/ARSession.h"
#include "platform/ios/arkit/OXARKitTrackerObserver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

// Counts each callback. The counters are atomic because the bridge thread's removals and the main
// loop's callbacks can both reach the same observer.
class CountingObserver : public ovrix::ios::OXARKitTrackerObserver {
public:
    void sessionDidChangeTrackingState(ARTrackingState, ARTrackingStateReason) override { ++states; }
    void sessionWasInterrupted() override { ++interruptions; }
    void sessionDidEnd() override { ++ends; }

    std::atomic<int> states{0};
    std::atomic<int> interruptions{0};
    std::atomic<int> ends{0};
};

TEST(ARKitTrackerThreads, CallbacksWhileObserversComeAndGo) {
    const auto tracker = OXARKitTracker::init();
    CountingObserver steady;
    CountingObserver coming;
    tracker->addObserver(&steady);
    constexpr int kRounds = 300;
    std::atomic<bool> done{false};
    // Adds and removes coming kRounds times. Each removal tells coming that its session ended, so
    // coming.ends must reach exactly kRounds.
    std::thread bridge([&] {
        for (int i = 0; i < kRounds; ++i) {
            tracker->addObserver(&coming);
            std::this_thread::yield();
            tracker->removeObserver(&coming);
        }
        done.store(true);
    });
    // A default camera script: the test checks only how many callbacks arrive, not what they
    // carry.
    const auto camera = std::make_shared<ARCamera>(ARCameraScript{});
    int callbacks = 0;
    // Runs until the bridge finishes, so the number of callbacks varies from run to run. steady is
    // present throughout and must match that number exactly.
    while (!done.load()) {
        tracker->session(tracker->arSession().get(), camera);
        tracker->sessionWasInterrupted(tracker->arSession().get());
        ++callbacks;
    }
    bridge.join();
    EXPECT_EQ(steady.states.load(), callbacks);
    EXPECT_EQ(steady.interruptions.load(), callbacks);
    // steady is never removed, so it never hears an end.
    EXPECT_EQ(steady.ends.load(), 0);
    EXPECT_EQ(coming.ends.load(), kRounds);
}

}  // namespace
