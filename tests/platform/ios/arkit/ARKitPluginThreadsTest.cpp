// The ARKit plug-in's modules under the threads they meet on a device: update ticks while device
// rotations, angle and height changes, the app's state changes and the session's main-thread
// messages arrive, and raycasts from two threads at once.

#include "platform/ios/arkit/ARKitARBridgePluginModule.h"
#include "platform/ios/arkit/ARKitInstantTrackingPluginModule.h"
#include "platform/ios/arkit/ARKitPlugin.h"

#include "platform/compat/arkit/ARSession.h"
#include "platform/compat/dispatch/queue.h"
#include "platform/compat/uikit/UIScreen.h"
#include "platform/ios/arkit/OXARKitTracker.h"
#include "sdk/tracking/ar_bridge/ARBridgeInternal.h"
#include "sdk/tracking/trackers/InstantTrackerInternal.h"
#include "tests/platform/ios/support/ARKitFrameScripts.h"
#include "tests/platform/ios/support/ARKitPluginHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using ovrix::ios::ARKitARBridgePluginModule;
using ovrix::ios::ARKitInstantTrackingPluginModule;
using ovrix::ios::ARKitPlugin;
using ovrix::ios::test::FrameSetup;
using ovrix::ios::test::makeFrame;
using ovrix::ios::test::translation;
using ovrix::sdk::ARBridgeSessionState;
using ovrix::sdk::InstantTrackingState;

TEST(ARKitPluginThreads, TicksWhileRotationsAnglesStateChangesAndSessionMessagesArrive) {
    ovrix::ios::test::PluginParameters parameters;
    ARKitPlugin plugin(true);
    plugin.initialize("/tmp/plugins", parameters.collection);
    auto* instant = dynamic_cast<ARKitInstantTrackingPluginModule*>(plugin.getInstantTrackingPluginModule());
    ASSERT_NE(instant, nullptr);
    ovrix::universal_sdk::InstantTrackerInternal tracker("com.ovrix.tessel", nullptr, nullptr);
    instant->addTracker(tracker);
    // Hears states on the main thread only; read after the threads have joined.
    const auto recorder = std::make_shared<ovrix::ios::test::SessionStateRecorder>();
    const auto bridge = std::make_unique<ovrix::universal_sdk::ARBridgeInternal>(nullptr, nullptr, recorder);
    plugin.getARBridgePluginModule()->addARBridge(*bridge);
    auto* bridgeModule = static_cast<ARKitARBridgePluginModule*>(plugin.getARBridgePluginModule());

    FrameSetup plane;
    plane.hits.planes = {translation(0, -1, -2)};
    plane.featurePoints = std::vector<simd_float3>{{1, -1, -2}};
    const auto session = plugin.getTracker()->arSession();

    constexpr int kTicks = 300;
    std::atomic<int> running{4};
    std::atomic<bool> framesOrdered{true};
    std::thread update([&] {
        long lastFrameId = -1;
        ovrix::universal_sdk::InstantState state;
        for (int i = 0; i < kTicks; ++i) {
            plane.timestamp = i;
            ovrix::compat::setCurrentFrame(session, makeFrame(plane));
            plugin.prepareUpdate();
            static_cast<void>(instant->getInitializationState());
            instant->getTrackingState(state);
            if (state.frameId < lastFrameId) {
                framesOrdered.store(false);
            }
            lastFrameId = state.frameId;
            static_cast<void>(bridgeModule->performRaycast({10, 10}));
        }
        --running;
    });
    std::thread motion([&] {
        std::shared_ptr<float[]> rotation(new float[16]{1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1});
        for (int i = 0; i < kTicks; ++i) {
            plugin.deviceRotationEventAvailable(ovrix::sdk::DeviceRotationEvent(rotation));
            parameters.runtimeStore.setCameraToSurfaceAngle(static_cast<float>(90 * (i % 4)));
        }
        --running;
    });
    std::thread app([&] {
        for (int i = 0; i < kTicks / 3; ++i) {
            tracker.setActiveInstantTrackingState(i % 2 == 0 ? InstantTrackingState::Tracking
                                                             : InstantTrackingState::Initializing);
            tracker.setDeviceHeightAboveGround(1.0f + static_cast<float>(i % 3));
            tracker.convertScreenCoordinate({5, 5}, [](bool, ovrix::sdk::Point3D<float>) {});
            tracker.requestCurrentPointCloud([](const std::vector<ovrix::sdk::Point3D<float>>&) {});
        }
        --running;
    });
    std::thread arkit([&] {
        for (int i = 0; i < kTicks / 3; ++i) {
            ARCameraScript camera;
            camera.trackingState = i % 2 == 0 ? ARTrackingStateNormal : ARTrackingStateLimited;
            camera.trackingStateReason = i % 2 == 0 ? ARTrackingStateReasonNone : ARTrackingStateReasonInitializing;
            ovrix::compat::changeTrackingState(session, std::make_shared<ARCamera>(camera));
            std::this_thread::yield();
        }
        --running;
    });
    // This is the main thread: it runs the session's messages until the others are done.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (running.load() > 0 && std::chrono::steady_clock::now() < deadline) {
        ovrix::compat::drainMainQueue(std::chrono::milliseconds(1));
    }
    update.join();
    motion.join();
    app.join();
    arkit.join();
    ovrix::compat::drainMainQueue();

    EXPECT_TRUE(framesOrdered.load());
    ASSERT_FALSE(recorder->states.empty());
    for (std::size_t i = 1; i < recorder->states.size(); ++i) {
        EXPECT_NE(recorder->states[i], recorder->states[i - 1]) << i;
    }
    EXPECT_EQ(static_cast<int>(bridge->getSessionState()), recorder->states.back());

    // Quiet again: the last angle and state hold.
    EXPECT_EQ(tracker.getActiveInstantTrackingState(), instant->getActiveInstantTrackingState());
    plugin.getARBridgePluginModule()->removeARBridge(*bridge);
    EXPECT_EQ(recorder->states.back(), 7);
    instant->removeTracker(tracker);
    plugin.destroy();
}

TEST(ARKitPluginThreads, RaycastsFromTwoThreadsEachGetTheirOwnAnswer) {
    const auto tracker = OXARKitTracker::init();
    ARKitARBridgePluginModule module(tracker);
    ARFrameScript script;
    // The hit lies where the image point says, so each thread's answer shows its own point.
    script.hitTest = [](CGPoint point, ARHitTestResultType) {
        return ARHitTestResults{std::make_shared<ARHitTestResult>(
            ARHitTestResultTypeExistingPlaneUsingExtent,
            translation(static_cast<float>(point.x * 10), static_cast<float>(point.y * 10), 1), nullptr)};
    };
    ovrix::compat::setCurrentFrame(tracker->arSession(), std::make_shared<ARFrame>(script));

    // 750 x 1334 pixels on the stand-in's screen.
    const auto raycast = [&module](float x, float y, float expectedZ, float expectedY, std::atomic<int>& wrong) {
        for (int i = 0; i < 500; ++i) {
            const auto result = module.performRaycast({x, y});
            if (!result.status.success || std::fabs(result.value.z + expectedZ) > 1e-4f ||
                std::fabs(result.value.y - expectedY) > 1e-4f || result.value.x != 1) {
                ++wrong;
            }
        }
    };
    std::atomic<int> wrong{0};
    std::thread left([&] { raycast(75, 1334, 1, 10, wrong); });
    std::thread right([&] { raycast(675, 0, 9, 0, wrong); });
    left.join();
    right.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
