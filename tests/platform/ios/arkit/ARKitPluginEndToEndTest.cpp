// The ARKit plug-in inside a running SDK, as an app on a device meets it: a component whose
// tracking module offers platform-assisted tracking and makes the plug-in, an instant tracker
// with it enabled, and ARKit frames of a camera walking over a floor, then an AR bridge.

#include "platform/ios/arkit/ARKitPlugin.h"

#include "engine/service/PaviskIr3dInterface.h"
#include "platform/compat/arkit/ARSession.h"
#include "platform/compat/corevideo/CVPixelBuffer.h"
#include "platform/compat/dispatch/queue.h"
#include "platform/ios/arkit/OXARKitTracker.h"
#include "sdk/runtime/platform/PlatformTrackingModule.h"
#include "sdk/runtime/platform/UniversalComponent.h"
#include "sdk/runtime/platform/UniversalDeviceMotionModule.h"
#include "sdk/runtime/sdk_object/OvrixUniversalSDK.h"
#include "sdk/runtime/sdk_object/StartupConfiguration.h"
#include "sdk/tracking/InstantTrackerConfiguration.h"
#include "sdk/tracking/TrackerManager.h"
#include "tests/platform/ios/support/ARKitFrameScripts.h"
#include "tests/platform/ios/support/ARKitPluginHarness.h"
#include "tests/scene/CameraPaths.h"
#include "tests/scene/InstantEventRecorder.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <vector>

namespace {

using ovrix::ios::ARKitPlugin;
using ovrix::ios::test::matricesNear;
using ovrix::ios::test::toMatrix4;
using ovrix::sdk::Matrix4;
using ovrix::test::InstantEventRecorder;

// Platform-assisted tracking is available (4), and each request makes an ARKit plug-in.
class ARKitTrackingModule : public ovrix::sdk::PlatformTrackingModule {
public:
    void connect() override { doConnect(); }
    void disconnect() override { doDisconnect(); }
    void setTrackingInterface(ovrix::universal_sdk::PlatformTrackingInterface* trackingInterface) override {
        PlatformTrackingModule::setTrackingInterface(trackingInterface);
    }
    void isPlatformAssistedTrackingAvailable(std::function<void(ovrix::sdk::TesselAvailability)> handler) const override {
        handler(ovrix::sdk::TesselAvailability::Supported);
    }
    ovrix::sdk::TesselAvailability getCurrentPlatformAssistedTrackingAvailableStatus() const override {
        return ovrix::sdk::TesselAvailability::Supported;
    }
    std::shared_ptr<ovrix::sdk::Plugin> createPlatformAssistedTrackingPlugin(bool forInstantTracking) override {
        auto plugin = std::make_shared<ARKitPlugin>(forInstantTracking);
        made.push_back(plugin);
        return plugin;
    }
    std::vector<std::weak_ptr<ARKitPlugin>> made;
};

class ARKitComponent : public ovrix::sdk::UniversalComponent {
public:
    using UniversalComponent::UniversalComponent;
    ovrix::sdk::PlatformTrackingModule* getPlatformTrackingModule() override { return &tracking; }
    const ovrix::sdk::PlatformTrackingModule* getPlatformTrackingModule() const override { return &tracking; }
    ARKitTrackingModule tracking;
};

// The floor scene's world (z up) and camera (y down, looking along z) in ARKit's axes (y up;
// the camera looks along -z with y up).
simd_float4x4 arkitCameraTransform(const ovrix::test::Pose& pose) {
    const ovrix::test::Vec3 centre = pose.centre();
    simd_float4x4 m = matrix_identity_float4x4;
    for (int c = 0; c < 3; ++c) {
        // Column c of the camera-to-world rotation is row c of the pose's rotation; the camera's
        // y and z axes turn round.
        const double sign = c == 0 ? 1.0 : -1.0;
        const double x = pose.rotation.m[static_cast<std::size_t>(3 * c)] * sign;
        const double y = pose.rotation.m[static_cast<std::size_t>(3 * c + 1)] * sign;
        const double z = pose.rotation.m[static_cast<std::size_t>(3 * c + 2)] * sign;
        m.columns[c] = simd_float4{static_cast<float>(x), static_cast<float>(z), static_cast<float>(-y), 0};
    }
    m.columns[3] = simd_float4{static_cast<float>(centre.x), static_cast<float>(centre.z),
                               static_cast<float>(-centre.y), 1};
    return m;
}

// Where the optical axis meets the floor, in ARKit's axes.
simd_float4x4 floorHitAtCentre(const ovrix::test::Pose& pose) {
    const ovrix::test::Vec3 centre = pose.centre();
    const ovrix::test::Vec3 axis{pose.rotation.m[6], pose.rotation.m[7], pose.rotation.m[8]};
    const double s = -centre.z / axis.z;
    return ovrix::ios::test::translation(static_cast<float>(centre.x + s * axis.x), 0.0f,
                                         static_cast<float>(-(centre.y + s * axis.y)));
}

// The heading ARKit reports as the camera's second Euler angle: the turn about y of the
// direction the camera looks in.
float cameraYaw(const simd_float4x4& transform) {
    return std::atan2(transform.columns[2].x, transform.columns[2].z);
}

// The device's rotation as a host passes it on: the camera's rotation from the world, 4 x 4, by
// columns.
ovrix::sdk::DeviceRotationEvent rotationEvent(const ovrix::test::Pose& pose) {
    ovrix::sdk::DeviceMotionData data(new float[16]);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            data[r + 4 * c] = r < 3 && c < 3 ? static_cast<float>(pose.rotation.m[static_cast<std::size_t>(3 * r + c)])
                                             : (r == c ? 1.0f : 0.0f);
        }
    }
    return ovrix::sdk::DeviceRotationEvent(std::move(data));
}

TEST(ARKitPluginEndToEnd, AnInstantTrackerAndAnARBridgeOverARKitInARunningSdk) {
    ovrix::test::TempDir work;
    std::filesystem::create_directories(work.path() + "/tmp");
    std::filesystem::create_directories(work.path() + "/documents");
    auto component = std::make_shared<ARKitComponent>(work.path() + "/tmp", work.path() + "/documents", "Linux");
    auto sdk = std::make_unique<ovrix::sdk::OvrixUniversalSDK>(component, ovrix::sdk::SDKEdition::Default);
    bool started = false;
    sdk->start([](ovrix::sdk::StartupConfiguration&) {}, [&started](bool success, std::unique_ptr<ovrix::sdk::Error>) {
        started = success;
    });
    ASSERT_TRUE(started);

    const auto recorder = std::make_shared<InstantEventRecorder>();
    auto made = sdk->getTrackerManager().createInstantTracker(recorder, [](ovrix::sdk::InstantTrackerConfiguration& c) {
        c.setTESSELEnabled(true);
        c.setDeviceHeightAboveGround(1.1f);
    });
    ASSERT_TRUE(made.status.success) << made.status.error.getMessage();
    ASSERT_EQ(component->tracking.made.size(), 1u);
    const std::shared_ptr<ARKitPlugin> plugin = component->tracking.made[0].lock();
    ASSERT_TRUE(plugin);
    ASSERT_NE(plugin->getInstantTrackingPluginModule(), nullptr);
    const auto session = plugin->getTracker()->arSession();

    const std::vector<ovrix::test::Shot> shots = ovrix::test::floorSequence(60);
    constexpr int kStart = 20;
    simd_float4x4 anchor{};
    float adjustmentDegrees = 0;
    std::vector<Matrix4> expected(shots.size());
    // Before tracking: the view from the device's rotation and height over the floor, the target
    // upright on it.
    std::vector<Matrix4> expectedInitialization(shots.size());
    for (std::size_t tick = 0; tick < shots.size(); ++tick) {
        const ovrix::test::Pose& pose = shots[tick].pose;
        ARFrameScript script;
        script.capturedImage = ovrix::compat::makeBiPlanarPixelBuffer(64, 48, 64, 64);
        script.timestamp = static_cast<double>(tick) / 30.0;
        ARCameraScript camera;
        camera.intrinsics.columns[0] = {50, 0, 0};
        camera.intrinsics.columns[1] = {0, 50, 0};
        camera.intrinsics.columns[2] = {32, 24, 1};
        camera.transform = arkitCameraTransform(pose);
        camera.eulerAngles = simd_float3{0, cameraYaw(camera.transform), 0};
        script.camera = camera;
        const simd_float4x4 hit = floorHitAtCentre(pose);
        script.hitTest = [hit](CGPoint, ARHitTestResultType types) {
            ARHitTestResults results;
            if ((types & ARHitTestResultTypeExistingPlaneUsingExtent) != 0) {
                results.push_back(std::make_shared<ARHitTestResult>(ARHitTestResultTypeExistingPlaneUsingExtent, hit,
                                                                    std::make_shared<ARAnchor>(matrix_identity_float4x4)));
            }
            return results;
        };
        ovrix::compat::setCurrentFrame(session, std::make_shared<ARFrame>(script));
        const ovrix::sdk::DeviceRotationEvent rotation = rotationEvent(pose);
        component->getDeviceMotionModule()->notifyNewDeviceRotationEvent(rotation);
        Matrix4 plane;
        plane.translate(0, 0, 1.1f);
        plane *= Matrix4(rotation.getDeviceMotionData().get());
        keldra::calculateInstantTrackingPlaneFromSensors(plane.get(), 0.0);
        plane.transpose();
        expectedInitialization[tick] = Matrix4().rotateX(180) * plane * Matrix4().rotateX(90);
        recorder->beginTick(static_cast<int>(tick));
        component->update();
        if (tick == kStart) {
            anchor = hit;
            adjustmentDegrees = cameraYaw(camera.transform) / 3.1415927f * 180.0f;
            made.value->setActiveInstantTrackingState(ovrix::sdk::InstantTrackingState::Tracking);
        }
        Matrix4 view = toMatrix4(camera.transform);
        view.invert();
        expected[tick] = view * toMatrix4(anchor) * Matrix4().rotateY(adjustmentDegrees);
    }

    int initializationPoses = 0;
    int tracked = 0;
    bool startedTracking = false;
    for (const InstantEventRecorder::Event& event : recorder->events()) {
        switch (event.kind) {
            case InstantEventRecorder::Kind::InitializationPose:
                ASSERT_LE(event.tick, kStart);
                EXPECT_TRUE(matricesNear(event.modelView,
                                         expectedInitialization[static_cast<std::size_t>(event.tick)], 1e-4f))
                    << "tick " << event.tick;
                ++initializationPoses;
                break;
            case InstantEventRecorder::Kind::Started:
                EXPECT_FALSE(startedTracking);
                startedTracking = true;
                [[fallthrough]];
            case InstantEventRecorder::Kind::Tracked:
                ASSERT_GT(event.tick, kStart);
                EXPECT_TRUE(matricesNear(event.modelView, expected[static_cast<std::size_t>(event.tick)], 1e-4f))
                    << "tick " << event.tick;
                ++tracked;
                break;
            case InstantEventRecorder::Kind::StateFailed:
            case InstantEventRecorder::Kind::Error:
                ADD_FAILURE() << event.message;
                break;
            default:
                break;
        }
    }
    EXPECT_GE(initializationPoses, kStart);
    EXPECT_TRUE(startedTracking);
    EXPECT_GE(tracked, static_cast<int>(shots.size()) - kStart - 2);

    // The instant tracker's plug-in goes with it; an AR bridge brings one of its own.
    made.value.reset();
    const auto states = std::make_shared<ovrix::ios::test::SessionStateRecorder>();
    auto bridge = sdk->getTrackerManager().createARBridge(states, nullptr);
    ASSERT_TRUE(bridge.status.success) << bridge.status.error.getMessage();
    ASSERT_EQ(component->tracking.made.size(), 2u);
    const std::shared_ptr<ARKitPlugin> bridgePlugin = component->tracking.made[1].lock();
    ASSERT_TRUE(bridgePlugin);
    EXPECT_EQ(bridgePlugin->getInstantTrackingPluginModule(), nullptr);
    ovrix::compat::changeTrackingState(bridgePlugin->getTracker()->arSession(),
                                       std::make_shared<ARCamera>(ARCameraScript{}));
    ovrix::compat::drainMainQueue();
    EXPECT_EQ(states->states, (std::vector<int>{5}));
    EXPECT_EQ(bridge.value->getSessionState(), ovrix::sdk::ARBridgeSessionState::Normal);
    bridge.value.reset();
    sdk.reset();
    ovrix::compat::drainMainQueue();
}

}  // namespace
