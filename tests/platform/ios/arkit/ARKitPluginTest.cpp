#include "platform/ios/arkit/ARKitPlugin.h"

#include "platform/compat/arkit/ARError.h"
#include "platform/compat/arkit/ARSession.h"
#include "platform/compat/corevideo/CVPixelBuffer.h"
#include "platform/compat/dispatch/queue.h"
#include "platform/compat/uikit/UIScreen.h"
#include "platform/ios/arkit/ARKitARBridgePluginModule.h"
#include "platform/ios/arkit/ARKitCameraFrameInputPluginModule.h"
#include "platform/ios/arkit/ARKitInstantTrackingPluginModule.h"
#include "platform/ios/arkit/OXARKitTracker.h"
#include "sdk/tracking/trackers/InstantTrackerInternal.h"
#include "tests/platform/ios/support/ARKitFrameScripts.h"
#include "tests/platform/ios/support/ARKitPluginHarness.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using ovrix::ios::ARKitARBridgePluginModule;
using ovrix::ios::ARKitInstantTrackingPluginModule;
using ovrix::ios::ARKitPlugin;
using ovrix::ios::test::FrameSetup;
using ovrix::ios::test::makeFrame;
using ovrix::ios::test::translation;
using ovrix::sdk::InstantTrackingState;

class ARKitPluginFixture : public ::testing::Test {
protected:
    ARKitPluginFixture() {
        // 200 x 100 pixels: (40, 70) is (0.2, 0.7) of the screen.
        ovrix::compat::setMainScreen(CGRectMake(0, 0, 100, 50), 2);
    }
    ~ARKitPluginFixture() override {
        ovrix::compat::drainMainQueue();
        ovrix::compat::resetMainScreen();
    }

    std::unique_ptr<ARKitPlugin> initialized(bool instantTracking) {
        auto plugin = std::make_unique<ARKitPlugin>(instantTracking);
        plugin->initialize("/tmp/plugins", parameters.collection);
        auto* camera = plugin->getCameraFrameInputPluginModule();
        camera->registerNotifyNewUnmanagedCameraFrameHandler(
            [this](const ovrix::sdk::CameraFrame& frame) { events.push_back("frame " + std::to_string(frame.getId())); });
        camera->registerOnPluginCameraReleasedHandler([this] { events.push_back("camera released"); });
        camera->registerOnPluginCameraErrorHandler([this](const ovrix::sdk::Error& error) {
            events.push_back("camera error " + std::to_string(error.getCode()) + " " + error.getDomain());
        });
        return plugin;
    }

    // Where the AR bridge's raycast of (40, 70) looks in the image.
    static CGPoint bridgeQuery(ARKitPlugin& plugin) {
        const auto frame = makeFrame(FrameSetup{});
        ovrix::compat::setCurrentFrame(plugin.getTracker()->arSession(), frame);
        static_cast<ARKitARBridgePluginModule*>(plugin.getARBridgePluginModule())->performRaycast({40, 70});
        const auto queries = frame->hitTestQueries();
        return queries.empty() ? CGPoint{-1, -1} : queries[0].point;
    }

    // A frame whose image the camera input delivers.
    static std::shared_ptr<ARFrame> imageFrame() {
        ARFrameScript script;
        script.capturedImage = ovrix::compat::makeBiPlanarPixelBuffer(64, 48, 64, 64);
        script.camera = ovrix::ios::test::smallCameraScript();
        return std::make_shared<ARFrame>(script);
    }

    ovrix::ios::test::PluginParameters parameters;
    ovrix::universal_sdk::RuntimeParametersInternal& runtimeInternal = parameters.runtimeStore;
    std::vector<std::string> events;
};

TEST_F(ARKitPluginFixture, WithoutInstantTrackingTheBridgeStillFollowsTheAngle) {
    const auto plugin = initialized(false);
    EXPECT_EQ(plugin->getIdentifier(), "com.ovrix.arkit");
    EXPECT_EQ(plugin->getInstantTrackingPluginModule(), nullptr);
    ASSERT_NE(dynamic_cast<ARKitARBridgePluginModule*>(plugin->getARBridgePluginModule()), nullptr);
    ASSERT_NE(dynamic_cast<ovrix::ios::ARKitCameraFrameInputPluginModule*>(plugin->getCameraFrameInputPluginModule()),
              nullptr);
    std::shared_ptr<float[]> rotation(new float[16]{});
    plugin->deviceRotationEventAvailable(ovrix::sdk::DeviceRotationEvent(rotation));

    EXPECT_NEAR(bridgeQuery(*plugin).x, 0.2, 1e-6);
    runtimeInternal.setCameraToSurfaceAngle(90);
    const CGPoint turned = bridgeQuery(*plugin);
    EXPECT_NEAR(turned.x, 0.7, 1e-6);
    EXPECT_NEAR(turned.y, 0.8, 1e-6);
    plugin->destroy();
}

TEST_F(ARKitPluginFixture, WithInstantTrackingBothModulesFollowTheAngleAndRotationsReachTheInstantModule) {
    runtimeInternal.setCameraToSurfaceAngle(270);
    const auto plugin = initialized(true);
    auto* instant = dynamic_cast<ARKitInstantTrackingPluginModule*>(plugin->getInstantTrackingPluginModule());
    ASSERT_NE(instant, nullptr);
    const CGPoint atStart = bridgeQuery(*plugin);
    EXPECT_NEAR(atStart.x, 0.3, 1e-6);
    EXPECT_NEAR(atStart.y, 0.2, 1e-6);

    // The instant module looks where the bridge does.
    ovrix::universal_sdk::InstantTrackerInternal tracker("com.ovrix.tessel", nullptr, nullptr);
    instant->addTracker(tracker);
    FrameSetup plane;
    plane.hits.planes = {translation(0, -1, -2)};
    ovrix::compat::setCurrentFrame(plugin->getTracker()->arSession(), makeFrame(plane));
    plugin->prepareUpdate();
    tracker.setActiveInstantTrackingState(InstantTrackingState::Tracking);
    ASSERT_EQ(instant->getActiveInstantTrackingState(), InstantTrackingState::Tracking);
    runtimeInternal.setCameraToSurfaceAngle(90);
    const auto frame = makeFrame(plane);
    ovrix::compat::setCurrentFrame(plugin->getTracker()->arSession(), frame);
    plugin->prepareUpdate();
    instant->convertScreenCoordinate({40, 70}, nullptr);
    const auto queries = frame->hitTestQueries();
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_NEAR(queries[0].point.x, 0.7, 1e-6);
    EXPECT_NEAR(queries[0].point.y, 0.8, 1e-6);
    EXPECT_NEAR(bridgeQuery(*plugin).x, 0.7, 1e-6);
    EXPECT_EQ(instant->getTrackingState().frameId, 2);

    // A rotation changes the initialization pose.
    const auto before = instant->getInitializationState().instantTargetStates[0].viewMatrix;
    std::shared_ptr<float[]> rotation(new float[16]{0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    plugin->deviceRotationEventAvailable(ovrix::sdk::DeviceRotationEvent(rotation));
    EXPECT_FALSE(ovrix::ios::test::matricesNear(instant->getInitializationState().instantTargetStates[0].viewMatrix,
                                                before));
    instant->removeTracker(tracker);
    plugin->destroy();
}

TEST_F(ARKitPluginFixture, EachTickReadsTheCurrentFrameUnderANewId) {
    const auto plugin = initialized(false);
    plugin->prepareUpdate();
    EXPECT_TRUE(events.empty());
    ovrix::compat::setCurrentFrame(plugin->getTracker()->arSession(), imageFrame());
    plugin->prepareUpdate();
    plugin->prepareUpdate();
    ovrix::compat::setCurrentFrame(plugin->getTracker()->arSession(), nullptr);
    plugin->prepareUpdate();
    ovrix::compat::setCurrentFrame(plugin->getTracker()->arSession(), imageFrame());
    plugin->prepareUpdate();
    EXPECT_EQ(events, (std::vector<std::string>{"frame 2", "frame 3", "frame 5"}));
}

TEST_F(ARKitPluginFixture, TheSessionRunsWhileTheCoreLetsThePluginHaveTheCamera) {
    const auto plugin = initialized(true);
    const auto session = plugin->getTracker()->arSession();
    auto* camera = plugin->getCameraFrameInputPluginModule();
    EXPECT_TRUE(session->runs().empty());

    camera->onCameraReleased();
    camera->pauseCameraFrameUpdates();
    camera->resumeCameraFrameUpdates();
    const auto runs = session->runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].options, 0u);
    EXPECT_EQ(runs[1].options, 0u);
    EXPECT_EQ(runs[1].configuration, plugin->getTracker()->arConfig());
    EXPECT_EQ(session->pauseCount(), 1u);

    ovrix::compat::fail(session, NSError(ARErrorDomain, ARErrorCodeCameraUnauthorized));
    ovrix::compat::drainMainQueue();
    EXPECT_EQ(events, (std::vector<std::string>{"camera error 103 com.ovrix.arkit"}));

    plugin->destroy();
    EXPECT_EQ(session->pauseCount(), 2u);
    EXPECT_EQ(events, (std::vector<std::string>{"camera error 103 com.ovrix.arkit", "camera released"}));
    // The angle handler went with destroy.
    runtimeInternal.setCameraToSurfaceAngle(90);
    EXPECT_NEAR(bridgeQuery(*plugin).x, 0.2, 1e-6);
}

TEST_F(ARKitPluginFixture, ASessionFailureAfterThePluginWentReachesNobody) {
    std::shared_ptr<ARSession> session;
    {
        const auto plugin = initialized(false);
        session = plugin->getTracker()->arSession();
        ovrix::compat::fail(session, NSError(ARErrorDomain, ARErrorCodeSensorFailed));
    }
    ovrix::compat::drainMainQueue();
    EXPECT_TRUE(events.empty());
}

}  // namespace
