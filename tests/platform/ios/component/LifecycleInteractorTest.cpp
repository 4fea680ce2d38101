// The binding of the SDK object and the platform component to a view controller: angles of the
// interface orientations, the layout of the first appearance, the app's activity and status-bar
// notifications, the stop handlers and the default startup handler.

#include "platform/ios/component/LifecycleInteractor.h"

#include "platform/compat/avfoundation/CaptureRig.h"
#include "platform/compat/dispatch/queue.h"
#include "platform/compat/foundation/NSLog.h"
#include "platform/compat/metal/MTLDevice.h"
#include "platform/compat/uikit/UIApplication.h"
#include "platform/compat/uikit/UIScreen.h"
#include "platform/ios/component/iOSComponent.h"
#include "sdk/runtime/platform/PlatformRuntimeModule.h"
#include "sdk/runtime/sdk_object/OvrixUniversalSDK.h"
#include "tests/platform/ios/support/ComponentSources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using ovrix::sdk::LifecycleInteractor;

// A 375 x 812 point screen at scale 3 in portrait, an SDK object over an iOS component, and an
// interactor whose handlers note what they hear. Screen, app, camera and log go back to their
// start at the end.
class Lifecycle : public ::testing::Test {
protected:
    // Screen and camera authorisation are scripted before the interactor is built. The startup
    // handler records whether the start succeeded, and each stop handler records whether the SDK
    // was still running when it ran.
    Lifecycle() {
        ovrix::compat::setMainScreen(CGRectMake(0, 0, 375, 812), 3);
        ovrix::compat::CaptureRig::shared().setAuthorizationStatus(AVAuthorizationStatusAuthorized);
        interactor = std::make_unique<LifecycleInteractor>(
            *component, *sdk, nullptr, [this](bool success, std::unique_ptr<ovrix::sdk::Error>) {
                events.push_back(success ? "started" : "start failed");
            });
        interactor->setPreStopHandler([this] { events.push_back(sdk->isRunning() ? "pre-stop running" : "pre-stop"); });
        interactor->setPostStopHandler([this] { events.push_back(sdk->isRunning() ? "post-stop running" : "post-stop"); });
    }
    // The interactor goes first, so no handler touches events or sdk afterwards. Then any running
    // SDK is stopped, sdk is released before component, queued main-queue blocks are drained and
    // the scripted globals are reset.
    ~Lifecycle() override {
        interactor.reset();
        if (sdk->isRunning()) {
            sdk->stop();
        }
        sdk.reset();
        component.reset();
        ovrix::compat::drainMainQueue();
        ovrix::compat::resetMainScreen();
        ovrix::compat::resetApplication();
        ovrix::compat::CaptureRig::shared().reset();
        ovrix::compat::clearSystemLog();
    }

    ovrix::sdk::RuntimeParameters& runtime() { return component->getPlatformRuntimeModule()->getRuntimeParameters(); }

    // Member initialisers run before the constructor body, so *component and *sdk are valid when
    // the interactor is built there.
    std::shared_ptr<ovrix::sdk::iOSComponent> component = ovrix::ios::test::externalMetalComponent();
    std::unique_ptr<ovrix::sdk::OvrixUniversalSDK> sdk =
        std::make_unique<ovrix::sdk::OvrixUniversalSDK>(component, ovrix::sdk::SDKEdition{});
    std::unique_ptr<LifecycleInteractor> interactor;
    std::vector<std::string> events;
};

TEST(LifecycleAngles, InterfaceOrientationsTurnIntoCameraOffsetAngles) {
    const struct {
        long orientation;
        float angle;
    } cases[] = {{2, 270}, {3, 0}, {4, 180}, {1, 90}, {0, 90}, {9, 90}};
    for (const auto& c : cases) {
        EXPECT_EQ(LifecycleInteractor::convertInterfaceOrientationToCameraOffsetAngle(
                      static_cast<UIInterfaceOrientation>(c.orientation)),
                  c.angle)
            << c.orientation;
    }
}

TEST_F(Lifecycle, TheFirstAppearanceLaysOutAndStarts) {
    // The aspect ratio is 0 until the first appearance.
    EXPECT_EQ(interactor->getCurrentAspectRatio(), 0.0f);
    interactor->viewWillAppear(false, CGSizeMake(375, 812));
    EXPECT_EQ(interactor->getCurrentAspectRatio(), 375.0f / 812.0f);
    // 375 x 812 points at scale 3 gives a 1125 x 2436 pixel surface, and portrait gives an angle
    // of 90.
    EXPECT_EQ(runtime().getSurfaceSize().width, 1125);
    EXPECT_EQ(runtime().getSurfaceSize().height, 2436);
    EXPECT_EQ(runtime().getCameraToSurfaceAngle(), 90.0f);
    EXPECT_TRUE(sdk->isRunning());
    EXPECT_EQ(events, std::vector<std::string>{"started"});
}

TEST_F(Lifecycle, TheStatusBarGivesTheAngle) {
    ovrix::compat::changeStatusBarOrientation(UIInterfaceOrientationLandscapeRight);
    // The orientation change is delivered through the main queue, so the queue is drained before
    // the appearance and again after the second change.
    ovrix::compat::drainMainQueue();
    interactor->viewWillAppear(false, CGSizeMake(812, 375));
    EXPECT_EQ(runtime().getCameraToSurfaceAngle(), 0.0f);
    ovrix::compat::changeStatusBarOrientation(UIInterfaceOrientationLandscapeLeft);
    ovrix::compat::drainMainQueue();
    EXPECT_EQ(runtime().getCameraToSurfaceAngle(), 180.0f);
}

TEST_F(Lifecycle, StopsRunBetweenTheStopHandlersOnlyWhileRunning) {
    interactor->viewWillAppear(false, CGSizeMake(375, 812));
    events.clear();
    ovrix::compat::applicationWillResignActive();
    ovrix::compat::drainMainQueue();
    // The pre-stop handler still sees the SDK running and the post-stop handler sees it stopped,
    // so the stop happens between the two handlers.
    EXPECT_EQ(events, (std::vector<std::string>{"pre-stop running", "post-stop"}));
    EXPECT_FALSE(sdk->isRunning());

    events.clear();
    // A second resign and a disappearance while the SDK is stopped fire neither stop handler.
    ovrix::compat::applicationWillResignActive();
    ovrix::compat::drainMainQueue();
    interactor->viewWillDisapear(false);
    EXPECT_TRUE(events.empty()) << "nothing to stop";

    // Becoming active starts the SDK again and records "started". The disappearance that follows
    // stops it, with both handlers.
    ovrix::compat::applicationDidBecomeActive();
    ovrix::compat::drainMainQueue();
    interactor->viewWillDisapear(false);
    EXPECT_EQ(events, (std::vector<std::string>{"started", "pre-stop running", "post-stop"}));
}

TEST_F(Lifecycle, EveryAppearanceObservesAgainButStartsOnce) {
    // Each appearance adds an observer, but only one start results after the manual stop.
    interactor->viewWillAppear(false, CGSizeMake(375, 812));
    interactor->viewWillAppear(false, CGSizeMake(375, 812));
    sdk->stop();
    events.clear();
    ovrix::compat::applicationDidBecomeActive();
    ovrix::compat::drainMainQueue();
    EXPECT_EQ(events, std::vector<std::string>{"started"}) << "the second observer finds the SDK running";
}

TEST_F(Lifecycle, AViewSizeWithoutAreaOrBeyondIntInPixelsChangesNothing) {
    interactor->viewWillAppear(false, CGSizeMake(375, 812));
    // The log is cleared so that only the lines written for the rejected sizes are counted.
    ovrix::compat::clearSystemLog();
    // Past int in pixels: 1e10 points times 3 is 3e10 pixels, and 1e9 times 3 is 3e9, both above
    // 2^31 - 1. Every size here leaves the 375/812 aspect ratio and the 1125 x 2436 surface as
    // they were.
    const CGSize sizes[] = {CGSizeMake(375, 0), CGSizeMake(0, 812), CGSizeMake(-375, 812),
                            CGSizeMake(375, std::numeric_limits<CGFloat>::infinity()),
                            CGSizeMake(std::numeric_limits<CGFloat>::quiet_NaN(), 812),
                            // Beyond int in pixels (at the screen's scale of 3), or without end.
                            CGSizeMake(1e10, 812), CGSizeMake(375, 1e9), CGRectInfinite.size,
                            CGSizeMake(-1e10, -1e10)};
    for (const CGSize size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        interactor->viewWillTransitionToSize(size);
        EXPECT_EQ(interactor->getCurrentAspectRatio(), 375.0f / 812.0f);
        EXPECT_EQ(runtime().getSurfaceSize().width, 1125);
        EXPECT_EQ(runtime().getSurfaceSize().height, 2436);
    }
    EXPECT_EQ(ovrix::compat::systemLogLines().size(), std::size(sizes)) << "one line each";
}

TEST_F(Lifecycle, AFailedStartWithTheDefaultHandlerWritesOneLine) {
    // Without a Metal device the rendering system refuses to start.
    ovrix::compat::setSystemDefaultMetalDeviceAvailable(false);
    // The flag is put back at once; only the component built in between lacks a device.
    const std::shared_ptr<ovrix::sdk::iOSComponent> deviceless = ovrix::ios::test::externalMetalComponent();
    ovrix::compat::setSystemDefaultMetalDeviceAvailable(true);
    ovrix::sdk::OvrixUniversalSDK failing(deviceless, ovrix::sdk::SDKEdition{});
    std::string out;
    {
        // A null startup handler selects the default one, which writes to stdout. The interactor
        // is destroyed at the closing brace, before the checks.
        LifecycleInteractor defaults(*deviceless, failing, nullptr, nullptr);
        testing::internal::CaptureStdout();
        defaults.viewWillAppear(false, CGSizeMake(375, 812));
        out = testing::internal::GetCapturedStdout();
    }
    ASSERT_FALSE(failing.isRunning());
    const std::string prefix = "Unable to start Ovrix SDK. Reason: ";
    EXPECT_EQ(out.compare(0, prefix.size(), prefix), 0) << out;
    EXPECT_NE(out.find("Unable to start Metal rendering without proper Metal device."), std::string::npos) << out;
    // The output holds exactly one newline, at the end, so the prefix and the reason share a
    // single line.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_EQ(out.back(), '\n');
}

}  // namespace
