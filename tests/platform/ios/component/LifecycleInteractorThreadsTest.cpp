// The lifecycle binding's notifications posted from other threads: they run on the main thread
// when it drains its queue, and a block queued for an interactor that has gone does nothing.

#include "platform/compat/avfoundation/CaptureRig.h"
#include "platform/compat/dispatch/queue.h"
#include "platform/compat/foundation/NSOperationQueue.h"
#include "platform/compat/uikit/UIApplication.h"
#include "platform/ios/component/LifecycleInteractor.h"
#include "sdk/runtime/platform/PlatformRuntimeModule.h"
#include "sdk/runtime/sdk_object/OvrixUniversalSDK.h"
#include "tests/platform/ios/support/ComponentSources.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// A running SDK bound to an interactor that appeared once; `events` is only touched on the main
// thread (the handlers run there).
class LifecycleThreads : public ::testing::Test {
protected:
    // The interactor appears once at construction, so the SDK is running when each test starts.
    // The pre-stop handler records whether it ran on the thread that built the fixture.
    LifecycleThreads() {
        ovrix::compat::CaptureRig::shared().setAuthorizationStatus(AVAuthorizationStatusAuthorized);
        interactor = std::make_unique<ovrix::sdk::LifecycleInteractor>(*component, *sdk, nullptr, nullptr);
        interactor->setPreStopHandler([this] { events.push_back(std::this_thread::get_id() == mainThread); });
        interactor->viewWillAppear(false, CGSizeMake(375, 812));
    }
    // The interactor is destroyed first, so no queued block or handler can reach it. Then the SDK
    // is stopped if needed, and the main queue is drained before the globals are reset.
    ~LifecycleThreads() override {
        interactor.reset();
        if (sdk->isRunning()) {
            sdk->stop();
        }
        sdk.reset();
        component.reset();
        ovrix::compat::drainMainQueue();
        ovrix::compat::resetApplication();
        ovrix::compat::CaptureRig::shared().reset();
    }

    // Drains the main queue until `poster` has finished posting.
    static void drainUntilDone(std::thread& poster, const std::atomic<bool>& done) {
        // Drains the main queue in 10 ms slices until the poster reports that it is done. The
        // drained blocks run here, on the test's thread, which is the main thread in these tests.
        EXPECT_TRUE(ovrix::test::eventually([&] {
            ovrix::compat::drainMainQueue(std::chrono::milliseconds(10));
            return done.load();
        }));
        poster.join();
    }

    // Captured while the fixture is built, on the thread that later drains the main queue.
    const std::thread::id mainThread = std::this_thread::get_id();
    std::shared_ptr<ovrix::sdk::iOSComponent> component = ovrix::ios::test::externalMetalComponent();
    std::unique_ptr<ovrix::sdk::OvrixUniversalSDK> sdk =
        std::make_unique<ovrix::sdk::OvrixUniversalSDK>(component, ovrix::sdk::SDKEdition{});
    std::unique_ptr<ovrix::sdk::LifecycleInteractor> interactor;
    std::vector<bool> events;
};

TEST_F(LifecycleThreads, NotificationsFromOtherThreadsRunOnTheMainThread) {
    ASSERT_TRUE(sdk->isRunning());
    std::atomic<bool> done{false};
    std::thread poster([&] {
        ovrix::compat::changeStatusBarOrientation(UIInterfaceOrientationLandscapeLeft);
        ovrix::compat::applicationWillResignActive();
        done = true;
    });
    drainUntilDone(poster, done);
    // Landscape left gives 180 degrees, and the resign notification stopped the SDK on the main
    // thread.
    EXPECT_EQ(component->getPlatformRuntimeModule()->getRuntimeParameters().getCameraToSurfaceAngle(), 180.0f);
    EXPECT_FALSE(sdk->isRunning());
    EXPECT_EQ(events, std::vector<bool>{true}) << "the pre-stop handler ran once, on the main thread";
}

TEST_F(LifecycleThreads, ABlockQueuedForAGoneInteractorDoesNothing) {
    std::atomic<bool> done{false};
    std::thread poster([&] {
        ovrix::compat::applicationWillResignActive();
        done = true;
    });
    const std::shared_ptr<NSOperationQueue> mainQueue = NSOperationQueue::mainQueue();
    // Waits until the resign block sits in the main queue, then destroys the interactor before
    // anything drains that queue.
    ASSERT_TRUE(ovrix::test::eventually([&] { return mainQueue->operationCount() > 0; }));
    interactor.reset();
    drainUntilDone(poster, done);
    EXPECT_TRUE(events.empty());
    // The stop block ran but found no interactor, so the SDK keeps running and no handler was
    // called.
    EXPECT_TRUE(sdk->isRunning()) << "the queued stop found no interactor";
}

}  // namespace
