// The manager behind the SDK object over a real platform component and SDK core (external Metal
// rendering, a back camera on the capture rig): the start road and the camera settings it brings,
// the surface and orientation the core hears, the projection handed to the tracker manager, and
// what an app still holds (and calls) once the SDK object is gone.

#include "api/OXCaptureDeviceManager.h"
#include "api/OXInternalOpenGLESRenderingProtocol.h"
#include "api/OXNativeSDKManager.h"
#include "api/OXNativeSDKStartupConfiguration.h"
#include "api/OXOvrixNativeSDK.h"
#include "api/tracking/OXInstantTracker.h"
#include "api/tracking/OXImageTracker.h"
#include "api/tracking/OXInstantTrackerConfiguration.h"
#include "api/tracking/OXInstantTrackerDelegate.h"
#include "api/tracking/OXObjectTracker.h"
#include "api/tracking/OXTargetCollectionResource.h"
#include "api/tracking/OXTrackerManager.h"
#include "platform/compat/arkit/ARKitRig.h"
#include "platform/compat/corevideo/CVPixelBuffer.h"
#include "platform/compat/dispatch/queue.h"
#include "platform/compat/eagl/EAGL.h"
#include "platform/compat/foundation/NSURL.h"
#include "platform/compat/quartzcore/CADisplayLink.h"
#include "platform/compat/uikit/UIScreen.h"
#include "platform/compat/uikit/UIView.h"
#include "platform/compat/uikit/UIViewControllerTransitionCoordinator.h"
#include "platform/ios/camera/iOSCameraModule.h"
#include "platform/ios/component/iOSComponent.h"
#include "sdk/runtime/platform/PlatformMetadataModule.h"
#include "sdk/runtime/platform/PlatformRuntimeModule.h"
#include "sdk/runtime/plugins/Plugin.h"
#include "sdk/runtime/plugins/PluginManager.h"
#include "sdk/runtime/sdk_object/OvrixUniversalSDK.h"
#include "tests/api/support/CaptureDeviceManagerScripts.h"
#include "tests/api/support/NativeSDKScripts.h"
#include "tests/support/Eventually.h"
#include "tests/support/Gate.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using ovrix::api::test::ExternalMetalApp;
using ovrix::api::test::Outcome;

uint32_t bits(float value) {
    uint32_t result = 0;
    std::memcpy(&result, &value, sizeof result);
    return result;
}

std::vector<float> entries(const GLKMatrix4& matrix) {
    return std::vector<float>(matrix.m, matrix.m + 16);
}

// The resolutions of the startup configurations it was applied, then what the Metal
// configuration does with them.
class RecordingConfiguration : public OXMetalRenderingConfiguration {
public:
    using OXMetalRenderingConfiguration::OXMetalRenderingConfiguration;
    void applyStartupConfiguration(const std::shared_ptr<OXNativeSDKStartupConfiguration>& configuration) override {
        applied.push_back(configuration ? configuration->captureDeviceResolution() : 0);
        OXMetalRenderingConfiguration::applyStartupConfiguration(configuration);
    }
    std::vector<NSUInteger> applied;
};

// A coordinator that keeps the animation it is handed until the test runs it.
class HeldCoordinator : public UIViewControllerTransitionCoordinator {
public:
    bool animateAlongsideTransition(Animation animation, Animation completion) override {
        animations.push_back(std::move(animation));
        completions += completion ? 1 : 0;
        return true;
    }
    void animate() {
        for (const Animation& animation : animations) {
            animation(nullptr);
        }
        animations.clear();
    }
    std::vector<Animation> animations;
    int completions = 0;
};

class NativeSDKManager : public ovrix::api::test::NativeSDKFixture {
protected:
    void SetUp() override {
        NativeSDKFixture::SetUp();
        ovrix::compat::CaptureRig::Device back = backCamera();
        back.formats.clear();
        for (const FourCharCode subtype :
             {kCVPixelFormatType_420YpCbCr8BiPlanarFullRange, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange}) {
            for (const auto& size : {std::pair<int32_t, int32_t>{640, 480}, std::pair<int32_t, int32_t>{1280, 720}}) {
                ovrix::compat::CaptureRig::Format format;
                format.subtype = subtype;
                format.width = size.first;
                format.height = size.second;
                back.formats.push_back(format);
            }
        }
        ovrix::compat::CaptureRig::shared().addDevice(back);
    }
    void TearDown() override {
        sdk.reset();
        NativeSDKFixture::TearDown();
    }

    void build() {
        configuration = std::make_shared<RecordingConfiguration>(OXExternalMetalRenderingMode::initWithDelegate(app));
        sdk = OXOvrixNativeSDK::initWithRenderingConfiguration(configuration, {});
        manager = sdk->nativeSDKManager();
        ASSERT_NE(manager, nullptr);
        ASSERT_NE(manager->iOSComponent(), nullptr);
    }

    Outcome start(NSUInteger resolution = 1) {
        Outcome outcome;
        sdk->start([resolution](OXNativeSDKStartupConfiguration& c) { c.setCaptureDeviceResolution(resolution); },
                   outcome.completion());
        return outcome;
    }

    ovrix::sdk::RuntimeParameters& runtime() const {
        return manager->iOSComponent()->getPlatformRuntimeModule()->getRuntimeParameters();
    }
    // The camera's session runs once the main queue has had its turn.
    static bool deliverSample() {
        return ovrix::test::eventually([] {
            ovrix::compat::drainMainQueue();
            return ovrix::compat::CaptureRig::shared().deliverSample();
        });
    }
    // Built and started over a 320 x 480 view, with an instant tracker reporting to `delegate`;
    // null when a step failed.
    std::shared_ptr<OXInstantTracker> startWithInstantTracker(std::weak_ptr<OXInstantTrackerDelegate> delegate) {
        build();
        if (!manager) {
            return nullptr;
        }
        sdk->shouldTransitionToSize(CGSizeMake(320, 480), nullptr);
        if (!start().success) {
            return nullptr;
        }
        return sdk->trackerManager()->createInstantTracker(std::move(delegate), nullptr);
    }
    // One frame of the app: a camera sample, then its update and draw.
    bool frame() {
        if (!deliverSample()) {
            return false;
        }
        app->update();
        app->draw(nullptr);
        return true;
    }
    GLKMatrix4 projection() const { return sdk->trackerManager()->projectionMatrix(); }

    const std::shared_ptr<ExternalMetalApp> app = std::make_shared<ExternalMetalApp>();
    std::shared_ptr<RecordingConfiguration> configuration;
    std::shared_ptr<OXOvrixNativeSDK> sdk;
    std::shared_ptr<OXNativeSDKManager> manager;
};

TEST(NativeSDKManagerProjection, IsTheCamerasFrustumAtTheViewsAspectRatio) {
    const GLKMatrix4 m = OXNativeSDKManager::projectionMatrix(60.0f, 0.5f);
    EXPECT_NEAR(m.m[0], 3.4641016f, 1e-5f);
    EXPECT_NEAR(m.m[5], 1.7320508f, 1e-5f);
    EXPECT_EQ(bits(m.m[10]), 0xBF8000A7u);
    EXPECT_EQ(bits(m.m[14]), 0xBDCCCD52u);
    EXPECT_EQ(m.m[11], -1.0f);
    for (const int zero : {1, 2, 3, 4, 6, 7, 8, 9, 12, 13, 15}) {
        EXPECT_EQ(m.m[zero], 0.0f) << zero;
    }
    const GLKMatrix4 wide = OXNativeSDKManager::projectionMatrix(90.0f, 2.0f);
    EXPECT_NEAR(wide.m[0], 0.5f, 1e-6f);
    EXPECT_NEAR(wide.m[5], 1.0f, 1e-6f);
}

TEST_F(NativeSDKManager, NoProjectionReachesTheTrackersBeforeTheViewHasASize) {
    build();
    const std::vector<float> none(16, 0.0f);
    manager->cameraToSurfaceCorrectedFieldOfViewChanged(60.0f);
    EXPECT_EQ(entries(projection()), none);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const ovrix::sdk::Size<int> surface = runtime().getSurfaceSize();
    for (const CGSize size : {CGSizeMake(0, 667), CGSizeMake(375, 0), CGSizeMake(-375, 667), CGSizeMake(nan, 667),
                              CGSizeMake(375, inf), CGSizeZero}) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        manager->shouldTransitionToSize(size, nullptr);
        EXPECT_TRUE(manager->size().width == size.width ||
                    (std::isnan(size.width) && std::isnan(manager->size().width)));
        EXPECT_EQ(manager->aspectRatio(), 0.0f);
        EXPECT_EQ(entries(projection()), none);
        EXPECT_EQ(runtime().getSurfaceSize().width, surface.width) << "the core hears nothing of it";
    }

    // The first usable size brings the projection of the last field of view heard.
    manager->cameraToSurfaceCorrectedFieldOfViewChanged(50.0f);
    manager->shouldTransitionToSize(CGSizeMake(375, 667), nullptr);
    EXPECT_EQ(manager->aspectRatio(), static_cast<float>(375.0 / 667.0));
    EXPECT_EQ(entries(projection()), entries(OXNativeSDKManager::projectionMatrix(50.0f, manager->aspectRatio())));

    manager->cameraToSurfaceCorrectedFieldOfViewChanged(40.0f);
    EXPECT_EQ(entries(projection()), entries(OXNativeSDKManager::projectionMatrix(40.0f, manager->aspectRatio())));
    manager->shouldTransitionToSize(CGSizeMake(0, 0), nullptr);
    EXPECT_EQ(manager->aspectRatio(), static_cast<float>(375.0 / 667.0)) << "an unusable size keeps the ratio";
}

TEST_F(NativeSDKManager, TheCoreHearsTheAngleOfTheOrientationThenTheSurfaceInPixels) {
    build();
    struct Case {
        CGSize points;
        CGFloat scale;
        UIInterfaceOrientation orientation;
        float angle;
        int width;
        int height;
    };
    const Case cases[] = {
        {CGSizeMake(375, 667), 3, UIInterfaceOrientationPortrait, 90, 1125, 2001},
        {CGSizeMake(414.3, 736), 2, UIInterfaceOrientationLandscapeRight, 0, 828, 1472},
        {CGSizeMake(667, 375), 2, UIInterfaceOrientationLandscapeLeft, 180, 1334, 750},
        {CGSizeMake(375, 667), 1, UIInterfaceOrientationPortraitUpsideDown, 270, 375, 667},
        {CGSizeMake(320.9, 480.99), 2, UIInterfaceOrientationUnknown, 90, 641, 961},
    };
    // The angle is already there when the size arrives.
    std::vector<float> anglesAtSizeChange;
    runtime().addSurfaceSizeChangedHandler(1, [this, &anglesAtSizeChange](ovrix::sdk::Size<int>) {
        anglesAtSizeChange.push_back(runtime().getCameraToSurfaceAngle());
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        ovrix::compat::setMainScreen(CGRectMake(0, 0, 375, 667), c.scale);
        ovrix::compat::changeStatusBarOrientation(c.orientation);
        anglesAtSizeChange.clear();
        sdk->shouldTransitionToSize(c.points, nullptr);
        EXPECT_EQ(sdk->size().width, c.points.width);
        EXPECT_EQ(manager->interfaceOrientation(), c.orientation);
        EXPECT_EQ(runtime().getCameraToSurfaceAngle(), c.angle);
        EXPECT_EQ(runtime().getSurfaceSize().width, c.width);
        EXPECT_EQ(runtime().getSurfaceSize().height, c.height);
        ASSERT_FALSE(anglesAtSizeChange.empty());
        EXPECT_EQ(anglesAtSizeChange.back(), c.angle);
    }
    runtime().removeSurfaceSizeChangedHandler(1);
}

// A view size beyond int in pixels (or one without end) is refused like one that is no number:
// the core hears nothing of it, whether it comes as a size change or as the external delegate's
// view rectangle at the start (converting such a double to int would be undefined).
TEST_F(NativeSDKManager, SizesBeyondIntAreRefusedAsViewSizesAndAsTheDelegatesViewRect) {
    build();
    ovrix::compat::setMainScreen(CGRectMake(0, 0, 375, 667), 3);
    sdk->shouldTransitionToSize(CGSizeMake(375, 667), nullptr);
    const float aspectRatio = manager->aspectRatio();
    const ovrix::sdk::Size<int> surface = runtime().getSurfaceSize();
    ASSERT_EQ(surface, (ovrix::sdk::Size<int>{1125, 2001}));
    struct Case {
        const char* name;
        CGSize viewSize;
        CGRect delegateRect;
    };
    const Case cases[] = {
        {"1e10 points", CGSizeMake(1e10, 1e10), CGRectMake(0, 0, 1e10, 1e10)},
        {"without end", CGRectInfinite.size, CGRectInfinite},
        {"-1e10 points", CGSizeMake(-1e10, -1e10), CGRectMake(0, 0, -1e10, -1e10)},
        {"within int in points, beyond it in pixels", CGSizeMake(1e9, 667), CGRectMake(0, 0, 2147483648.0, 480)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sdk->shouldTransitionToSize(c.viewSize, nullptr);
        EXPECT_EQ(manager->aspectRatio(), aspectRatio);
        manager->queryInterfaceOrientationAndUpdateSurfaceWithSize(c.viewSize, 3);
        EXPECT_EQ(runtime().getSurfaceSize(), surface) << "the core hears nothing of it";

        app->rect = c.delegateRect;
        const Outcome outcome = start();
        ASSERT_EQ(outcome.calls, 1);
        EXPECT_FALSE(outcome.success);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->code(), 1092);
        EXPECT_FALSE(sdk->isRunning());
    }
}

TEST_F(NativeSDKManager, ACoordinatorCarriesTheSurfaceUpdateInItsAnimation) {
    build();
    ovrix::compat::setMainScreen(CGRectMake(0, 0, 375, 667), 2);
    manager->shouldTransitionToSize(CGSizeMake(100, 200), nullptr);
    const auto coordinator = std::make_shared<HeldCoordinator>();
    sdk->shouldTransitionToSize(CGSizeMake(300, 400), coordinator);
    EXPECT_EQ(manager->size().width, 300.0) << "the size itself is kept at once";
    EXPECT_EQ(runtime().getSurfaceSize().width, 200) << "the surface waits for the animation";
    ASSERT_EQ(coordinator->animations.size(), 1u);
    EXPECT_EQ(coordinator->completions, 0);
    coordinator->animate();
    EXPECT_EQ(runtime().getSurfaceSize().width, 600);
    EXPECT_EQ(runtime().getSurfaceSize().height, 800);

    // An animation that runs after the SDK object went reaches nothing.
    sdk->shouldTransitionToSize(CGSizeMake(10, 10), coordinator);
    sdk.reset();
    manager.reset();
    coordinator->animate();
}

TEST_F(NativeSDKManager, WithoutCameraAccessNothingIsAppliedOrStarted) {
    build();
    ovrix::compat::CaptureRig::shared().setAuthorizationStatus(AVAuthorizationStatusDenied);
    const Outcome outcome = start(3);
    ASSERT_EQ(outcome.calls, 1);
    EXPECT_FALSE(outcome.success);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->domain(), "com.ovrix.vistrel.PublicAPIUsage");
    EXPECT_EQ(outcome.error->code(), 113);
    EXPECT_EQ(outcome.error->localizedDescription(),
              "Camera access not authorized. Please inform the user that access to the camera is required for "
              "augmented reality use cases.");
    EXPECT_FALSE(sdk->isRunning());
    EXPECT_TRUE(configuration->applied.empty());
    EXPECT_EQ(sdk->captureDeviceManager(), nullptr);
    EXPECT_EQ(manager->startupConfiguration()->captureDeviceResolution(), 3u) << "the app's settings are kept";

    ovrix::compat::CaptureRig::shared().setAuthorizationStatus(AVAuthorizationStatusAuthorized);
    EXPECT_TRUE(start().success) << "a refused start can be retried";
}

TEST_F(NativeSDKManager, EveryStartCompletesAndAStartWhileRunningOnlyAppliesTheConfiguration) {
    build();
    EXPECT_EQ(sdk->captureDeviceManager(), nullptr) << "no camera is active yet";
    EXPECT_EQ(manager->iOSComponent()->getPlatformMetadataModule()->getDevelopmentFrameworkName(), "IOS_NATIVE");

    Outcome first = start(1);
    ASSERT_EQ(first.calls, 1);
    EXPECT_TRUE(first.success);
    EXPECT_FALSE(first.error);
    EXPECT_TRUE(sdk->isRunning());
    ASSERT_NE(sdk->captureDeviceManager(), nullptr);
    EXPECT_EQ(sdk->captureDeviceManager()->cameraResolution(), ovrix::sdk::CameraResolution::SD640x480);

    Outcome second = start(2);
    ASSERT_EQ(second.calls, 1);
    EXPECT_TRUE(second.success);
    EXPECT_FALSE(second.error);
    EXPECT_EQ(configuration->applied, (std::vector<NSUInteger>{1, 2}));
    EXPECT_EQ(sdk->captureDeviceManager()->cameraResolution(), ovrix::sdk::CameraResolution::HD1280x720);
    EXPECT_EQ(manager->startupConfiguration()->captureDeviceResolution(), 2u);

    sdk->start(nullptr, nullptr);  // no completion to call
    EXPECT_TRUE(sdk->isRunning());
    sdk->stop();
    EXPECT_FALSE(sdk->isRunning());
    sdk->stop();
    EXPECT_TRUE(start().success) << "a stopped SDK starts again";
    EXPECT_TRUE(sdk->isRunning());
    sdk->stop();
}

// An app's internal OpenGL ES blocks, counting the frames they ran in.
class CountingInternalGlesApp : public OXInternalOpenGLESRenderingProtocol {
public:
    std::function<void()> ovrixNativeSDKNeedsExternalOpenGLESUpdateHandler(OXOvrixNativeSDK*) override {
        return [this] { ++frames; };
    }
    std::function<void()> ovrixNativeSDKNeedsExternalOpenGLESDrawHandler(OXOvrixNativeSDK*) override { return {}; }
    std::atomic<int> frames{0};
};

// The start's completion sees the SDK running, and a stop sent from it stops that start: once
// start returns the SDK is stopped and its render loop gone, so no frame runs.
TEST_F(NativeSDKManager, AStopFromTheStartsCompletionLeavesTheSdkStopped) {
    if (!ovrix::compat::eaglUnavailableReason().empty()) {
        GTEST_SKIP() << ovrix::compat::eaglUnavailableReason();
    }
    const auto gles = std::make_shared<CountingInternalGlesApp>();
    const auto internal = OXOvrixNativeSDK::createInternalOpenGLESRenderingConfiguration(gles);
    ASSERT_NE(internal, nullptr);
    sdk = OXOvrixNativeSDK::initWithRenderingConfiguration(internal, {});
    ASSERT_NE(internal->view(), nullptr);
    internal->view()->setFrame(CGRectMake(0, 0, 320, 480));

    int completions = 0;
    bool runningInTheCompletion = false;
    sdk->start(nullptr, [&](bool success, std::optional<NSError>) {
        ++completions;
        EXPECT_TRUE(success);
        runningInTheCompletion = sdk->isRunning();
        sdk->stop();
    });
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(runningInTheCompletion);
    EXPECT_FALSE(sdk->isRunning());
    ovrix::compat::drainMainQueue();
    EXPECT_EQ(ovrix::compat::tickDisplayLinks(100), 0u) << "no render loop runs";
    EXPECT_EQ(gles->frames, 0);

    // Started again, it runs and its frames come.
    EXPECT_TRUE(start().success);
    EXPECT_TRUE(sdk->isRunning());
    double time = 100;
    EXPECT_TRUE(ovrix::test::eventually([&] {
        ovrix::compat::drainMainQueue();
        ovrix::compat::tickDisplayLinks(time += 1.0 / 60);
        return gles->frames > 0;
    }));
    sdk->stop();
    ovrix::compat::drainMainQueue();
}

TEST_F(NativeSDKManager, ARefusedRenderingStartIsReportedWithItsCause) {
    app->device = nullptr;
    ovrix::compat::setSystemDefaultMetalDeviceAvailable(false);
    build();
    const Outcome outcome = start();
    ASSERT_EQ(outcome.calls, 1);
    EXPECT_FALSE(outcome.success);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->domain(), "com.ovrix.vistrel.PublicAPIUsage");
    EXPECT_EQ(outcome.error->code(), 995);
    EXPECT_EQ(outcome.error->localizedDescription().rfind("UIApplicationState is not UIApplicationStateActive. ", 0),
              0u);
    const NSError* cause = outcome.error->userInfo().objectOfTypeForKey<NSError>(NSUnderlyingErrorKey);
    ASSERT_NE(cause, nullptr);
    EXPECT_FALSE(cause->domain().empty());
    EXPECT_NE(cause->code(), 0);
    EXPECT_NE(cause->localizedDescription().find("Metal"), std::string::npos) << cause->localizedDescription();
    EXPECT_FALSE(sdk->isRunning());
}

TEST_F(NativeSDKManager, AConfigurationThatInstallsNoRenderingSystemCannotStart) {
    const auto modeless = std::make_shared<OXMetalRenderingConfiguration>(nullptr);
    sdk = OXOvrixNativeSDK::initWithRenderingConfiguration(modeless, {});
    manager = sdk->nativeSDKManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->iOSComponent(), nullptr);
    EXPECT_EQ(manager->underlyingTrackerManager(), nullptr);
    EXPECT_EQ(sdk->captureDeviceManager(), nullptr);
    Outcome outcome;
    sdk->start(nullptr, outcome.completion());
    ASSERT_EQ(outcome.calls, 1);
    EXPECT_FALSE(outcome.success);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code(), 995);
    const NSError* cause = outcome.error->userInfo().objectOfTypeForKey<NSError>(NSUnderlyingErrorKey);
    ASSERT_NE(cause, nullptr);
    EXPECT_EQ(cause->localizedDescription(), "The rendering configuration installed no rendering system.");
    EXPECT_FALSE(sdk->isRunning());
    EXPECT_FALSE(sdk->registerPlugin(std::make_shared<ovrix::sdk::Plugin>("com.ovrix.test.plugin")));
    sdk->shouldTransitionToSize(CGSizeMake(375, 667), nullptr);
    EXPECT_EQ(sdk->trackerManager()->createInstantTracker({}, nullptr), nullptr);
}

TEST_F(NativeSDKManager, TheCamerasFieldOfViewBecomesTheTrackersProjection) {
    build();
    sdk->shouldTransitionToSize(CGSizeMake(320, 480), nullptr);
    ASSERT_TRUE(start().success);
    ASSERT_TRUE(deliverSample());
    auto* camera = dynamic_cast<ovrix::ios::iOSCameraModule*>(manager->iOSComponent()->getPlatformCameraModule());
    ASSERT_NE(camera, nullptr);
    const float fieldOfView = camera->getCameraParameters().getCameraToSurfaceCorrectedFieldOfView();
    ASSERT_GT(fieldOfView, 0.0f);
    EXPECT_EQ(entries(projection()),
              entries(OXNativeSDKManager::projectionMatrix(fieldOfView, static_cast<float>(320.0 / 480.0))));
    sdk->stop();
}

// Counts every message (the optional ones declared) and keeps the failures of state changes.
class CountingInstantDelegate : public OXInstantTrackerDelegate {
public:
    CountingInstantDelegate() {
        for (const char* selector :
             {"instantTracker:didChangeState:", "instantTracker:didFailStateChange:",
              "instantTracker:didFailStateChange:withError:", "instantTracker:didFailWithError:",
              "instantTrackerDidStartTracking:", "instantTracker:didStartTracking:",
              "instantTracker:didRecognizePlane:", "instantTracker:didTrackPlane:", "instantTracker:didLosePlane:"}) {
            addSelector(selector);
        }
    }
    void instantTrackerDidChangeState(OXInstantTracker*, long) override { ++messages; }
    void instantTrackerDidFailStateChange(OXInstantTracker*, long state) override {
        ++messages;
        failedStates.push_back(state);
    }
    void instantTracker(OXInstantTracker*, long, const NSError&) override { ++messages; }
    void instantTracker(OXInstantTracker*, const NSError&) override { ++messages; }
    void instantTracker(OXInstantTracker*, std::shared_ptr<OXInitializationPose>) override { ++messages; }
    void instantTrackerDidStartTracking(OXInstantTracker*) override { ++messages; }
    void instantTrackerDidStartTracking(OXInstantTracker*, std::shared_ptr<OXInstantTarget>) override { ++messages; }
    void instantTrackerDidTrack(OXInstantTracker*, std::shared_ptr<OXInstantTarget>) override { ++messages; }
    void instantTrackerDidStopTracking(OXInstantTracker*) override { ++messages; }
    void instantTrackerDidRecognizePlane(OXInstantTracker*, std::shared_ptr<OXPlane>) override { ++messages; }
    void instantTrackerDidTrackPlane(OXInstantTracker*, std::shared_ptr<OXPlane>) override { ++messages; }
    void instantTrackerDidLosePlane(OXInstantTracker*, std::shared_ptr<OXPlane>) override { ++messages; }

    // Messages come on the thread that ticks, here the test's.
    int messages = 0;
    std::vector<long> failedStates;
};

TEST_F(NativeSDKManager, ATrackerTheAppHoldsOutlivesTheSdkHarmlessly) {
    build();
    const auto delegate = std::make_shared<CountingInstantDelegate>();
    std::shared_ptr<OXTrackerManager> trackerManager = sdk->trackerManager();
    std::shared_ptr<OXInstantTracker> tracker = trackerManager->createInstantTracker(delegate, nullptr);
    ASSERT_NE(tracker, nullptr);
    sdk->shouldTransitionToSize(CGSizeMake(320, 480), nullptr);
    ASSERT_TRUE(start().success);
    const auto tick = [this] {
        ovrix::compat::drainMainQueue();
        ovrix::compat::CaptureRig::shared().deliverSample();
        app->update();
        app->draw(nullptr);
    };
    // The SDK's own instant tracking answers once the engine has taken a frame, within some
    // frames; each of them is delivered (the camera starts once the main queue had its turn).
    for (int i = 0; i < 100 && delegate->messages == 0; ++i) {
        ASSERT_TRUE(frame());
    }
    ASSERT_GT(delegate->messages, 0) << "the tracker was heard while the SDK ran";

    const std::weak_ptr<OXNativeSDKManager> weakManager = manager;
    manager.reset();
    sdk.reset();  // without stop
    EXPECT_TRUE(weakManager.expired());
    const int heard = delegate->messages;

    // Nothing of what the app still holds reaches the released SDK (freed memory would show
    // here), and the handlers it kept run nothing.
    for (int i = 0; i < 3; ++i) {
        tick();
    }
    tracker->setDeviceHeightAboveGround(1.5f);
    tracker->setTrackingPlaneOrientation(10.0f);
    EXPECT_FALSE(tracker->canStartTracking());
    trackerManager->setTargetProjectionMatrix(OXNativeSDKManager::projectionMatrix(60, 1));
    EXPECT_EQ(trackerManager->createInstantTracker(delegate, nullptr), nullptr);
    EXPECT_EQ(delegate->messages, heard) << "no callback once the SDK went";

    // A state the app asks for now fails, and is reported as failed.
    delegate->failedStates.clear();
    tracker->setActiveInstantTrackingState(1);
    EXPECT_EQ(delegate->failedStates, std::vector<long>{1});
    tracker.reset();
    trackerManager.reset();
}

// Keeps the state changes, their failures' codes and the errors an instant tracker reports.
class StateRecordingInstantDelegate : public OXInstantTrackerDelegate {
public:
    StateRecordingInstantDelegate() {
        for (const char* selector : {"instantTracker:didChangeState:", "instantTracker:didFailStateChange:withError:",
                                     "instantTracker:didFailWithError:"}) {
            addSelector(selector);
        }
    }
    void instantTrackerDidChangeState(OXInstantTracker*, long state) override { changedStates.push_back(state); }
    void instantTracker(OXInstantTracker*, long, const NSError& error) override {
        stateChangeFailures.push_back(error.code());
    }
    void instantTracker(OXInstantTracker*, const NSError& error) override { errors.push_back(error.code()); }
    void instantTracker(OXInstantTracker*, std::shared_ptr<OXInitializationPose>) override {}
    void instantTrackerDidTrack(OXInstantTracker*, std::shared_ptr<OXInstantTarget>) override {}
    void instantTrackerDidStopTracking(OXInstantTracker*) override {}

    // Messages come on the thread that ticks, here the test's.
    std::vector<long> changedStates;
    std::vector<NSInteger> stateChangeFailures;
    std::vector<NSInteger> errors;
};

// The instant tracker with its default configuration (platform-assisted tracking where the device
// offers it): on the default stand-in device, which offers no ARKit (as a simulator), it runs on
// the SDK's own tracking and starts tracking; where the host scripts ARKit sessions it runs on
// ARKit, whose session has no frame here, so the change to tracking fails. Either way each hit
// test is answered through its blocks: a point, or no point (and the delegate hears why).
TEST_F(NativeSDKManager, TheDefaultInstantTrackerAnswersEveryStateChangeAndHitTest) {
    struct Case {
        const char* name;
        bool hostScriptsARKit;
        bool arkitPlugin;
        bool tracks;
    };
    const Case cases[] = {
        {"the default stand-in device", false, false, true},
        {"ARKit sessions scripted by the host", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The device as at start; a host that scripts ARKit sessions says so.
        ovrix::compat::ARKitRig::shared().reset();
        if (c.hostScriptsARKit) {
            ovrix::compat::ARKitRig::shared().setWorldTrackingSupported(true);
        }
        const auto delegate = std::make_shared<StateRecordingInstantDelegate>();
        std::shared_ptr<OXInstantTracker> tracker = startWithInstantTracker(delegate);
        ASSERT_NE(tracker, nullptr);
        EXPECT_EQ(manager->ovrixSDK()->getPluginManager().getPlugin("com.ovrix.arkit") != nullptr, c.arkitPlugin);
        // The change to tracking is answered within some frames: the change, or its failure.
        tracker->setActiveInstantTrackingState(1);
        const auto tracking = [&] {
            return std::count(delegate->changedStates.begin(), delegate->changedStates.end(), 1L) > 0;
        };
        // Each frame is delivered (the camera starts once the main queue had its turn).
        for (int i = 0; i < 100 && !tracking() && delegate->stateChangeFailures.empty(); ++i) {
            ASSERT_TRUE(frame());
        }
        EXPECT_EQ(tracking(), c.tracks);
        EXPECT_EQ(delegate->stateChangeFailures, c.tracks ? std::vector<NSInteger>{} : std::vector<NSInteger>{1006});

        // Each hit test is answered, in its own block, within some frames.
        int completions = 0;
        int successes = 0;
        std::vector<NSInteger> conversionErrors;
        tracker->convertScreenCoordinatetoPointCloudCoordinate(CGPointMake(160, 240),
                                                              [&](bool, const OXPoint3D* point) {
                                                                  ++completions;
                                                                  EXPECT_NE(point, nullptr);
                                                              });
        tracker->convertScreenCoordinatetoPointCloudCoordinate(
            CGPointMake(160, 240), [&](OXPoint3D) { ++successes; },
            [&](const NSError& error) { conversionErrors.push_back(error.code()); });
        for (int i = 0; i < 100 && (completions == 0 || successes + conversionErrors.size() == 0); ++i) {
            ASSERT_TRUE(frame());
        }
        EXPECT_EQ(completions, 1);
        EXPECT_EQ(successes + static_cast<int>(conversionErrors.size()), 1);
        for (const NSInteger code : conversionErrors) {
            EXPECT_EQ(code, 1009);
        }
        if (!c.tracks) {
            EXPECT_EQ(delegate->errors, (std::vector<NSInteger>{1009, 1009})) << "the delegate hears why";
        }
        tracker.reset();
        sdk->stop();
        sdk.reset();
        manager.reset();
    }
}

// A hit test the SDK's tracking still owes when the app lets go of the SDK object, keeping the
// tracker, is answered once, without a point; the tracker's delegate hears that the change it
// asked for meanwhile failed.
TEST_F(NativeSDKManager, WhatTheSdksTrackingOwesWhenTheSdkGoesIsAnswered) {
    ovrix::compat::ARKitRig::shared().reset();
    const auto delegate = std::make_shared<StateRecordingInstantDelegate>();
    std::shared_ptr<OXInstantTracker> tracker = startWithInstantTracker(delegate);
    ASSERT_NE(tracker, nullptr);
    tracker->setActiveInstantTrackingState(1);
    for (int i = 0; i < 100 && delegate->changedStates != std::vector<long>{0, 1}; ++i) {
        ASSERT_TRUE(frame());
    }
    ASSERT_EQ(delegate->changedStates, (std::vector<long>{0, 1}));

    std::vector<bool> answers;
    tracker->convertScreenCoordinatetoPointCloudCoordinate(CGPointMake(160, 240),
                                                          [&answers](bool found, const OXPoint3D*) {
                                                              answers.push_back(found);
                                                          });
    tracker->setActiveInstantTrackingState(0);
    EXPECT_TRUE(answers.empty()) << "the engine answers in its next step";
    manager.reset();
    sdk.reset();
    EXPECT_EQ(answers, std::vector<bool>{false});
    // The change asked for, then the current state, which the tracker asks of no module again.
    EXPECT_EQ(delegate->stateChangeFailures, (std::vector<NSInteger>{1001, 1001}));
    EXPECT_EQ(delegate->changedStates, (std::vector<long>{0, 1}));
    tracker.reset();
}

// The capture device manager the app kept after releasing the SDK (without stop) reaches nothing
// of it: each kind of member answers as with no camera, and its delegate hears only those answers.
TEST_F(NativeSDKManager, ACaptureDeviceManagerTheAppHoldsOutlivesTheSdkHarmlessly) {
    build();
    ASSERT_TRUE(start().success);
    ASSERT_TRUE(deliverSample());
    std::shared_ptr<OXCaptureDeviceManager> captureManager = sdk->captureDeviceManager();
    ASSERT_NE(captureManager, nullptr);
    const auto delegate = std::make_shared<ovrix::api::test::RecordingCaptureDelegate>();
    captureManager->setDelegate(delegate);
    EXPECT_EQ(captureManager->activeCaptureDevicePosition(), AVCaptureDevicePositionBack);

    manager.reset();
    sdk.reset();
    EXPECT_EQ(captureManager->cameraModule(), nullptr);

    // Queries.
    EXPECT_EQ(captureManager->activeCaptureDevicePosition(), AVCaptureDevicePositionUnspecified);
    EXPECT_EQ(captureManager->fieldOfView(), 0.0);
    // Settings: a switch keeps the position for nothing; the controls are unavailable.
    captureManager->setActiveCaptureDevicePosition(AVCaptureDevicePositionFront);
    EXPECT_EQ(captureManager->cameraPosition(), ovrix::sdk::CameraPosition::Front);
    captureManager->applyStartupConfiguration(std::make_shared<OXNativeSDKStartupConfiguration>());
    EXPECT_TRUE(delegate->failures().empty());
    ovrix::api::test::ControlAnswers answers;
    for (const auto& c : ovrix::api::test::controlOperations(answers)) {
        c.call(*captureManager);
        const auto failures = delegate->failures();
        delegate->clear();
        ASSERT_EQ(failures.size(), 1u) << c.operation;
        EXPECT_EQ(failures[0].error.code(), 1001);
        EXPECT_EQ(failures[0].error.localizedDescription(),
                  std::string("Unable to retrieve camera controls while trying to ") + c.operation);
        EXPECT_EQ(ovrix::api::test::underlying(failures[0].error), nullptr);
    }
    answers.expectUnavailable();

    // The delegate: replaced and read back; the rig's camera, still delivering, announces nothing.
    const auto other = std::make_shared<ovrix::api::test::RecordingCaptureDelegate>();
    captureManager->setDelegate(other);
    EXPECT_EQ(captureManager->delegate().lock(), other);
    ovrix::compat::drainMainQueue();
    ovrix::compat::CaptureRig::shared().deliverSample();
    EXPECT_TRUE(other->notices().empty());
    EXPECT_TRUE(delegate->notices().empty());
}

// The size path on the app's thread and the field of view on the camera's, at the same time: the
// last projection is always the one of the last field of view.
TEST_F(NativeSDKManager, AFieldOfViewArrivingWithTheFirstSizeIsNeverLost) {
    for (int round = 0; round < 20; ++round) {
        build();
        std::thread camera([this] {
            for (int fov = 41; fov <= 60; ++fov) {
                manager->cameraToSurfaceCorrectedFieldOfViewChanged(static_cast<float>(fov));
            }
        });
        manager->shouldTransitionToSize(CGSizeMake(300, 600), nullptr);
        camera.join();
        EXPECT_EQ(entries(projection()), entries(OXNativeSDKManager::projectionMatrix(60.0f, 0.5f))) << round;
        sdk.reset();
        manager.reset();
    }
}

// The focus an app's startup configuration asks for reaches the camera once it captures: at the
// first start, at a start while running and at a start after a stop, each time with the sample
// that follows; no error is logged for settings that wait for the camera.
TEST_F(NativeSDKManager, TheStartupFocusSettingsReachTheCameraOnceItCaptures) {
    struct Case {
        const char* name;
        bool stopFirst;
        AVCaptureFocusMode mode;
        float distance;
        AVCaptureAutoFocusRangeRestriction restriction;
        float lensPosition;
    };
    // The lens stays where a locked focus left it when no distance is asked for (-1).
    const Case cases[] = {
        {"first start", false, AVCaptureFocusModeLocked, 0.25f, AVCaptureAutoFocusRangeRestrictionNear, 0.25f},
        {"start while running", false, AVCaptureFocusModeAutoFocus, -1.0f, AVCaptureAutoFocusRangeRestrictionFar,
         0.25f},
        {"start after a stop", true, AVCaptureFocusModeLocked, 0.75f, AVCaptureAutoFocusRangeRestrictionNone, 0.75f},
    };
    build();
    const std::shared_ptr<AVCaptureDevice> device = ovrix::compat::CaptureRig::shared().devices().at(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.stopFirst) {
            sdk->stop();
        }
        const ovrix::test::LogCapture errors(static_cast<uint32_t>(ovrix::common_code::LoggerLevelTag::Error));
        Outcome outcome;
        sdk->start(
            [&c](OXNativeSDKStartupConfiguration& configuration) {
                configuration.setCaptureDeviceFocusMode(c.mode);
                configuration.setCaptureDeviceFocusDistance(c.distance);
                configuration.setCaptureDeviceFocusRangeRestriction(c.restriction);
            },
            outcome.completion());
        ASSERT_TRUE(outcome.success);
        // A start can restart the capture (a new configuration): a sample of the capture that
        // stops leaves the settings waiting, the first of the capture that runs applies them.
        ovrix::test::eventually([&] {
            return deliverSample() && device->focusMode() == c.mode && device->lensPosition() == c.lensPosition &&
                   device->autoFocusRangeRestriction() == c.restriction;
        });
        EXPECT_EQ(device->focusMode(), c.mode);
        EXPECT_EQ(device->lensPosition(), c.lensPosition);
        EXPECT_EQ(device->autoFocusRangeRestriction(), c.restriction);
        for (const std::string& line : errors.lines()) {
            ADD_FAILURE() << line;
        }
    }
    sdk->stop();
}

// The app's thread keeps calling the capture device manager it holds (every control, and camera
// switches) while the SDK object goes on the main thread, without stop: calls that began while
// the camera module lived end before it is freed, later ones answer as with no camera.
TEST_F(NativeSDKManager, CaptureDeviceManagerCallsOnAnotherThreadWhileTheSdkGoes) {
    // A front camera of many formats: a switch spends long in the camera module, searching them.
    ovrix::compat::CaptureRig::Device front;
    front.uniqueID = "front";
    front.localizedName = "Front Camera";
    front.position = AVCaptureDevicePositionFront;
    front.formats.clear();
    for (int32_t k = 0; k < 400; ++k) {
        for (const FourCharCode subtype :
             {kCVPixelFormatType_420YpCbCr8BiPlanarFullRange, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange}) {
            ovrix::compat::CaptureRig::Format format;
            format.subtype = subtype;
            format.width = 320 + 4 * k;
            format.height = 240 + 3 * k;
            front.formats.push_back(format);
        }
    }
    ovrix::compat::CaptureRig::shared().addDevice(front);
    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        build();
        ASSERT_TRUE(start().success);
        ASSERT_TRUE(deliverSample());
        const std::shared_ptr<OXCaptureDeviceManager> capture = sdk->captureDeviceManager();
        ASSERT_NE(capture, nullptr);
        std::atomic<int> calls{0};
        std::atomic<bool> done{false};
        std::thread app([&capture, &calls, &done] {
            ovrix::api::test::ControlAnswers answers;
            const auto operations = ovrix::api::test::controlOperations(answers);
            for (std::size_t i = 0; !done.load(); ++i) {
                capture->setActiveCaptureDevicePosition(i % 2 == 0 ? AVCaptureDevicePositionFront
                                                                   : AVCaptureDevicePositionBack);
                operations[i % operations.size()].call(*capture);
                capture->activeCaptureDevicePosition();
                capture->fieldOfView();
                calls.fetch_add(1);
            }
        });
        ASSERT_TRUE(ovrix::test::eventually([&calls] { return calls.load() >= 4; }));
        manager.reset();
        sdk.reset();
        const int atRelease = calls.load();
        const bool more = ovrix::test::eventually([&calls, atRelease] { return calls.load() >= atRelease + 4; });
        done.store(true);
        app.join();
        ASSERT_TRUE(more) << "the calls went on after the SDK";
        EXPECT_EQ(capture->cameraModule(), nullptr);
        EXPECT_EQ(capture->activeCaptureDevicePosition(), AVCaptureDevicePositionUnspecified);
    }
}

// The app's thread keeps calling the tracker manager it holds (every factory, and the tracker
// configuration) while the SDK object goes on the main thread, without stop: calls that began
// while the SDK's tracker manager lived end before it is freed, later ones answer nil (NO).
TEST_F(NativeSDKManager, TrackerManagerCallsOnAnotherThreadWhileTheSdkGoes) {
    constexpr int kRounds = 10;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        build();
        ASSERT_TRUE(start().success);
        const std::shared_ptr<OXTrackerManager> trackers = sdk->trackerManager();
        ASSERT_NE(trackers, nullptr);
        std::atomic<int> calls{0};
        std::atomic<int> made{0};
        std::atomic<bool> done{false};
        std::thread app([&trackers, &calls, &made, &done] {
            const std::shared_ptr<NSURL> url = NSURL::URLWithString("file:///nowhere/targets.oxc");
            while (!done.load()) {
                const std::shared_ptr<OXTargetCollectionResource> resource =
                    trackers->createTargetCollectionResourceFromURL(url);
                const bool image = trackers->createImageTrackerFromTargetCollectionResource(resource, {}, nullptr) != nullptr;
                const bool object = trackers->createObjectTrackerFromTargetCollectionResource(resource, {}) != nullptr;
                const bool instant = trackers->createInstantTracker({}, nullptr) != nullptr;
                trackers->setCustomTrackerConfiguration("{}");
                made.fetch_add(static_cast<int>(image) + static_cast<int>(object) + static_cast<int>(instant));
                calls.fetch_add(1);
            }
        });
        const bool some = ovrix::test::eventually([&calls] { return calls.load() >= 2; });
        manager.reset();
        sdk.reset();
        const int atRelease = calls.load();
        const int madeAtRelease = made.load();
        const bool more = ovrix::test::eventually([&calls, atRelease] { return calls.load() >= atRelease + 4; });
        done.store(true);
        app.join();
        ASSERT_TRUE(some && more) << "the calls did not go on";
        EXPECT_GT(madeAtRelease, 0) << "the calls reached the SDK while it lived";
        EXPECT_EQ(trackers->createInstantTracker({}, nullptr), nullptr);
        EXPECT_FALSE(trackers->setCustomTrackerConfiguration("{}"));
    }
}

// A factory call that has begun (the app's configuration block runs inside it) when the SDK
// object goes on the main thread: the SDK's tracker manager is withdrawn only once the call has
// left it, so the call still makes its tracker; calls made meanwhile are turned away.
TEST_F(NativeSDKManager, TheSdkObjectGoesOnceAFactoryCallOnAnotherThreadHasLeft) {
    build();
    ASSERT_TRUE(start().success);
    const std::shared_ptr<OXTrackerManager> trackers = sdk->trackerManager();
    ASSERT_NE(trackers, nullptr);
    ovrix::test::Gate reached;
    ovrix::test::Gate resume;
    std::shared_ptr<OXInstantTracker> made;
    std::thread app([&] {
        made = trackers->createInstantTracker({}, [&](OXInstantTrackerConfiguration&) {
            reached.open();
            resume.wait();
        });
    });
    reached.wait();
    // Lets the call go on once the SDK object has gone (as it would without waiting), or once
    // its withdrawal waits: calls are turned away while the SDK's manager is still there.
    std::atomic<bool> gone{false};
    std::thread watcher([&] {
        const std::shared_ptr<NSURL> url = NSURL::URLWithString("file:///nowhere/targets.oxc");
        static_cast<void>(ovrix::test::eventually(
            [&] {
                return gone.load() || (trackers->createTargetCollectionResourceFromURL(url) == nullptr &&
                                       trackers->underlyingTrackerManager() != nullptr);
            },
            std::chrono::seconds(60)));
        resume.open();
    });
    manager.reset();
    sdk.reset();
    gone.store(true);
    app.join();
    watcher.join();
    EXPECT_NE(made, nullptr) << "the call that had begun made its tracker";
    EXPECT_EQ(trackers->underlyingTrackerManager(), nullptr);
    EXPECT_EQ(trackers->createInstantTracker({}, nullptr), nullptr);
    made.reset();
}

}  // namespace
