/*
 * Checks the platform-side camera, tracking and device-motion modules against the universal
 * bridges they feed. A test subclass replaces only the camera's start, so a call on the bridge can
 * be traced to that override while stop, setup and teardown fall to the base. Frames and motion
 * samples are pushed before and after a bridge is set, to show that nothing flows until one is.
 * Parameter changes made on the bridge come back to the module's own handlers. The static
 * field-of-view and coordinate conversions are checked against worked values and against the
 * runtime bridge's point conversion.
 */
#include "sdk/runtime/bridges/PlatformRuntimeInterface.h"
#include "sdk/runtime/bridges/UniversalCameraInterface.h"
#include "sdk/runtime/bridges/UniversalDeviceMotionInterface.h"
#include "sdk/runtime/platform/PlatformCameraModule.h"
#include "sdk/runtime/platform/PlatformDeviceMotionModule.h"
#include "sdk/runtime/platform/PlatformTrackingModule.h"
#include "sdk/runtime/plugins/Plugin.h"
#include "tests/sdk/runtime/platform/LoggingPlatform.h"
#include "tests/sdk/support/FrameSource.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ovrix::sdk {
namespace {

using test::CallLog;
using test::LoggingComponent;
using universal_sdk::PlatformRuntimeInterface;
using universal_sdk::UniversalCameraInterface;
using universal_sdk::UniversalDeviceMotionInterface;

// A platform camera that provides its start only.
class StartOnlyCameraModule : public PlatformCameraModule {
public:
    using PlatformCameraModule::PlatformCameraModule;
    // connect, disconnect and setCameraInterface only forward to the base, so the base behaviour
    // stays as it is and doStart is the one replaced step.
    void connect() override { doConnect(); }
    void disconnect() override { doDisconnect(); }
    void setCameraInterface(universal_sdk::UniversalCameraInterface* bridge) override {
        PlatformCameraModule::setCameraInterface(bridge);
    }
    // Counts calls and completes synchronously with success, so the test can tell that the
    // bridge's start reached this override.
    void doStart(std::function<void(bool)> completion) override {
        ++starts;
        completion(true);
    }
    int starts = 0;
};

struct CameraWiring {
    // Runs after every member is built. It binds the module to the bridge and points the module's
    // parameters at the bridge's internal ones, so values set on the bridge reach the module's
    // handlers.
    CameraWiring() : camera(component) {
        camera.setCameraInterface(&bridge);
        camera.getCameraParameters().setInternalCameraParameters(&bridge.getInternalCameraParameters());
    }
    // Declaration order matters: log, component and bridge are constructed before camera, whose
    // constructor takes the component.
    CallLog log;
    LoggingComponent component{log};
    UniversalCameraInterface bridge{component};
    StartOnlyCameraModule camera;
};

TEST(PlatformCameraModule, BridgeReachesTheOverridesAndTheBaseOperationsDoNothing) {
    CameraWiring wiring;
    wiring.camera.connect();
    std::vector<bool> started;
    // The bridge's start lands in doStart, which calls back at once with true.
    wiring.bridge.start([&](bool success) { started.push_back(success); });
    EXPECT_EQ(wiring.camera.starts, 1);
    EXPECT_EQ(started, std::vector<bool>{true});
    // The base's stop never completes; its setup and teardown do nothing.
    std::vector<bool> stopped;
    wiring.bridge.setup();
    wiring.bridge.stop([&](bool success) { stopped.push_back(success); });
    wiring.bridge.teardown();
    EXPECT_TRUE(stopped.empty());
    wiring.camera.disconnect();
}

TEST(PlatformCameraModule, FramesGoToTheBridgeAfterTheirMetadataAndAreDroppedWithoutIt) {
    CallLog log;
    LoggingComponent component(log);
    StartOnlyCameraModule camera(component);
    ovrix::test::FrameSource source(320, 240);
    camera.notifyNewUnmanagedCameraFrame(source.frame(1));  // No bridge yet: nothing happens.
    camera.notifyNewUnmanagedCameraFrames({source.frame(2)});

    // The bridge is attached only now. The single-frame handler reads the frame size from the
    // bridge's internal parameters, so "width 320" shows that the frame's metadata was applied
    // before the handler ran.
    UniversalCameraInterface bridge(component);
    camera.setCameraInterface(&bridge);
    std::vector<std::string> seen;
    bridge.setNotifyNewUnmanagedCameraFrameHandler([&](CameraFrame frame) {
        seen.push_back("frame " + std::to_string(frame.getId()) + " at width " +
                       std::to_string(bridge.getInternalCameraParameters().getCameraFrameSize().width));
    });
    bridge.setNotifyNewUnmanagedCameraFramesHandler([&](const std::vector<CameraFrame>& frames) {
        seen.push_back("frames " + std::to_string(frames.size()));
    });
    camera.notifyNewUnmanagedCameraFrame(source.frame(3));
    camera.notifyNewUnmanagedCameraFrames({source.frame(4), source.frame(5)});
    // Frames 1 and 2, pushed without a bridge, leave no trace. Only frame 3 and the pair 4, 5
    // arrive.
    EXPECT_EQ(seen, (std::vector<std::string>{"frame 3 at width 320", "frames 2"}));
}

TEST(PlatformCameraModule, ValueHandlersAreTheModulesOwnAndReplaceEachOther) {
    CameraWiring wiring;
    std::vector<std::string> seen;
    wiring.camera.setCameraFrameSizeChangedHandler([&](const Size<int>& size) {
        seen.push_back("first " + std::to_string(size.width));
    });
    // The second setter replaces the first, so setting 640 records "second 640" and nothing from
    // the first handler.
    wiring.camera.setCameraFrameSizeChangedHandler([&](const Size<int>& size) {
        seen.push_back("second " + std::to_string(size.width));
    });
    wiring.bridge.getInternalCameraParameters().setCameraFrameSize(Size<int>{640, 480});
    EXPECT_EQ(seen, std::vector<std::string>{"second 640"});

    wiring.camera.setFieldOfViewChangedHandler([&](float fov) { seen.push_back("fov " + std::to_string(int(fov))); });
    wiring.bridge.getInternalCameraParameters().setCameraToSurfaceCorrectedFov(42.0f);
    EXPECT_EQ(seen.back(), "fov 42");
    // The module's getter returns the value that was set through the bridge.
    EXPECT_FLOAT_EQ(wiring.camera.getFieldOfView(), 42.0f);
}

TEST(PlatformCameraModule, FieldOfViewConversions) {
    struct Case {
        float fov;
        float aspect;
        float horizontal;  // From `fov` taken as the vertical field of view.
    };
    // The expected values follow 2·atan(tan(fov/2)·aspect). For example, 60° at 4/3: tan 30° =
    // 0.5774, times 1.3333 is 0.7698, atan gives 37.59°, doubled 75.18°. At aspect 1 the angle is
    // unchanged.
    const std::vector<Case> cases{
        {90.0f, 1.0f, 90.0f},
        {60.0f, 4.0f / 3.0f, 75.18f},
        {45.0f, 16.0f / 9.0f, 72.73f},
        {30.0f, 0.75f, 22.73f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.fov) + " at " + std::to_string(c.aspect));
        const float horizontal = PlatformCameraModule::convertVerticalToHorizontalFieldOfViewInDegrees(c.fov, c.aspect);
        EXPECT_NEAR(horizontal, c.horizontal, 0.01f);
        // The inverse conversion must bring the rounded horizontal angle back to the vertical one.
        EXPECT_NEAR(PlatformCameraModule::convertHorizontalToVerticalFieldOfViewInDegrees(horizontal, c.aspect), c.fov,
                    1e-3f);
        // The radian overload is given the same case converted by degrees/180·π and must match
        // within 1e-3 radians.
        const float radians = c.fov / 180.0f * 3.1415927f;
        EXPECT_NEAR(PlatformCameraModule::convertVerticalToHorizontalFieldOfView(radians, c.aspect),
                    c.horizontal / 180.0f * 3.1415927f, 1e-3f);
    }
}

// Adds nothing beyond forwarding, so the base's answers are what the next test inspects.
class PlainTrackingModule : public PlatformTrackingModule {
public:
    void connect() override { doConnect(); }
    void disconnect() override { doDisconnect(); }
    void setTrackingInterface(universal_sdk::PlatformTrackingInterface* bridge) override {
        PlatformTrackingModule::setTrackingInterface(bridge);
    }
};

TEST(PlatformTrackingModule, BaseOffersNoPlatformAssistedTracking) {
    PlainTrackingModule tracking;
    std::vector<TesselAvailability> answers;
    std::thread::id answeredOn;
    // The answer comes synchronously on the calling thread, before
    // isPlatformAssistedTrackingAvailable returns, which the next two checks confirm.
    tracking.isPlatformAssistedTrackingAvailable([&](TesselAvailability availability) {
        answers.push_back(availability);
        answeredOn = std::this_thread::get_id();
    });
    EXPECT_EQ(answers, std::vector<TesselAvailability>{TesselAvailability::NotSupported}) << "at once";
    EXPECT_EQ(answeredOn, std::this_thread::get_id());
    // Pins NotSupported's underlying value at 2, so reordering the enumeration fails here.
    EXPECT_EQ(static_cast<int>(TesselAvailability::NotSupported), 2);
    EXPECT_EQ(tracking.getCurrentPlatformAssistedTrackingAvailableStatus(), TesselAvailability::NotSupported);
    EXPECT_EQ(tracking.createPlatformAssistedTrackingPlugin(true), nullptr);
}

TEST(PlatformTrackingModule, CoordinateConversionsAreTheRuntimeBridgesInBothDirections) {
    const Point<int> point{100, 50};
    // Camera-to-screen must equal convertPoint with the last flag false. Screen-to-camera must
    // equal it with the flag true and the two sizes given in the opposite order.
    EXPECT_EQ(PlatformTrackingModule::convertCameraFrameCoordinateToScreenCoordinate(point, {640, 480}, {1080, 1920},
                                                                                     90.0f),
              PlatformRuntimeInterface::convertPoint(point, {640, 480}, {1080, 1920}, 90.0f, false));
    EXPECT_EQ(PlatformTrackingModule::convertScreenCoordinateToCameraFrameCoordinate(point, {1080, 1920}, {640, 480},
                                                                                     90.0f),
              PlatformRuntimeInterface::convertPoint(point, {1080, 1920}, {640, 480}, 90.0f, true));
}

TEST(PlatformDeviceMotionModule, SamplesReachTheBridgeOnceItIsSet) {
    CallLog log;
    test::LoggingDeviceMotionModule motion(log);
    // A value-initialised 16-float buffer owned by the shared DeviceMotionData. An event dropped
    // for lack of a bridge must keep no reference, so use_count stays 1.
    DeviceMotionData data(new float[16]());
    data[5] = 0.5f;
    motion.notifyNewRotationEvent(DeviceRotationEvent(data));  // No bridge: nothing happens.
    EXPECT_EQ(data.use_count(), 1);

    UniversalDeviceMotionInterface bridge;
    motion.setDeviceMotionInterface(&bridge);
    std::vector<DeviceRotationEvent> rotations;
    std::vector<DeviceOrientationEvent> orientations;
    bridge.setNotifyNewRotationEventHandler([&](DeviceRotationEvent event) { rotations.push_back(event); });
    bridge.setNotifyNewOrientationEventHandler([&](DeviceOrientationEvent event) { orientations.push_back(event); });
    motion.notifyNewRotationEvent(DeviceRotationEvent(data));
    motion.notifyNewOrientationEvent(DeviceOrientationEvent(data));
    ASSERT_EQ(rotations.size(), 1u);
    ASSERT_EQ(orientations.size(), 1u);
    // Pointer equality proves the handler received the same buffer, and index 5 still reads 0.5.
    EXPECT_EQ(rotations[0].getDeviceMotionData().get(), data.get()) << "the sample is shared, not copied";
    EXPECT_EQ(orientations[0].getDeviceMotionData()[5], 0.5f);
}

}  // namespace
}  // namespace ovrix::sdk
