#include "sdk/runtime/bridges/PlatformRuntimeInterface.h"

#include "sdk/runtime/bridges/UniversalCameraInterface.h"
#include "sdk/runtime/parameters/CameraParametersInternal.h"
#include "tests/sdk/runtime/platform/LoggingPlatform.h"
#include "tests/support/RunOnOwnThread.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ovrix::universal_sdk {
namespace {

using ovrix::sdk::CallStatus;
using ovrix::sdk::ColorCameraFrameMetadata;
using ovrix::sdk::Point;
using ovrix::sdk::Scale2D;
using ovrix::sdk::Size;
using ovrix::sdk::test::CallLog;
using ovrix::sdk::test::LoggingComponent;
using ovrix::sdk::test::LoggingCore;
using Calls = std::vector<std::string>;

CallStatus failure(int code) {
    return CallStatus::Failure(ovrix::sdk::Error(code, "com.ovrix.test", "refused", nullptr, true));
}

// --- Fitting the camera image to the surface ---

struct ConversionCase {
    Size<int> surface;
    Size<int> frame;
    // The round trip starts in the space with the coarser pixels (where one pixel covers at
    // least one of the other space), so that the rounding in between stays below one pixel.
    bool fromCamera;
};

void PrintTo(const ConversionCase& c, std::ostream* out) {
    *out << "surface " << c.surface.width << "x" << c.surface.height << ", frame " << c.frame.width << "x"
         << c.frame.height;
}

class ConvertPointTest : public testing::TestWithParam<ConversionCase> {};

TEST_P(ConvertPointTest, SurfaceCentreIsFrameCentreAndPointsRoundTripWithinOnePixel) {
    const ConversionCase& c = GetParam();
    const Point<int> surfaceCentre{c.surface.width / 2, c.surface.height / 2};
    const Point<int> frameCentre{c.frame.width / 2, c.frame.height / 2};
    for (float angle : {0.0f, 90.0f, 180.0f, 270.0f}) {
        SCOPED_TRACE("angle " + std::to_string(angle));
        EXPECT_EQ(PlatformRuntimeInterface::convertPoint(surfaceCentre, c.surface, c.frame, angle, true), frameCentre);
        EXPECT_EQ(PlatformRuntimeInterface::convertPoint(frameCentre, c.frame, c.surface, angle, false), surfaceCentre);

        const Size<int> start = c.fromCamera ? c.frame : c.surface;
        const Size<int> other = c.fromCamera ? c.surface : c.frame;
        // A grid over the whole image, edges included.
        for (int i = 0; i <= 8; ++i) {
            for (int j = 0; j <= 8; ++j) {
                const Point<int> point{start.width * i / 8, start.height * j / 8};
                const Point<int> there =
                    PlatformRuntimeInterface::convertPoint(point, start, other, angle, !c.fromCamera);
                const Point<int> back = PlatformRuntimeInterface::convertPoint(there, other, start, angle, c.fromCamera);
                EXPECT_LE(std::abs(back.x - point.x), 1) << point.x << "," << point.y;
                EXPECT_LE(std::abs(back.y - point.y), 1) << point.x << "," << point.y;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(SurfacesAndFrames, ConvertPointTest,
                         testing::Values(ConversionCase{{1080, 1920}, {640, 480}, true},
                                         ConversionCase{{1080, 1920}, {1280, 720}, true},
                                         ConversionCase{{1920, 1080}, {640, 480}, true},
                                         ConversionCase{{1024, 768}, {1280, 720}, true},
                                         ConversionCase{{768, 1024}, {1280, 720}, true},
                                         ConversionCase{{640, 360}, {1920, 1080}, false}));

TEST(ConvertPoint, CameraImageIsScaledToFillTheSurfaceAndTurnedByTheAngle) {
    // 4:3 frame on a 16:9 surface: the frame's width fills the surface, its top and bottom are
    // cut, so the frame's top-left corner lies above the surface.
    EXPECT_EQ(PlatformRuntimeInterface::convertPoint({0, 0}, {640, 480}, {1920, 1080}, 0.0f, false),
              (Point<int>{0, -180}));
    // A landscape frame on a portrait surface, turned a quarter: the frame's right edge is the
    // surface's bottom.
    EXPECT_EQ(PlatformRuntimeInterface::convertPoint({1920, 540}, {1920, 1080}, {1080, 1920}, 90.0f, false),
              (Point<int>{540, 1920}));
    EXPECT_EQ(PlatformRuntimeInterface::convertPoint({540, 1920}, {1080, 1920}, {1920, 1080}, 90.0f, true),
              (Point<int>{1920, 540}));
}

TEST(ConvertPoint, SizeThatIsNotPositiveGivesThePointBack) {
    EXPECT_EQ(PlatformRuntimeInterface::convertPoint({3, 4}, {0, 480}, {1920, 1080}, 0.0f, false), (Point<int>{3, 4}));
    EXPECT_EQ(PlatformRuntimeInterface::convertPoint({3, 4}, {640, 480}, {1920, -1}, 90.0f, true), (Point<int>{3, 4}));
}

// --- Lifecycle and tick ---

class RuntimeBridgeTest : public testing::Test {
protected:
    CallLog log;
    LoggingComponent component{log};
    LoggingCore core{log};
    PlatformRuntimeInterface bridge{component, core};
    // The camera module's values, which the bridge follows once connected.
    CameraParametersInternal cameraValues;

    void SetUp() override { component.camera.getCameraParameters().setInternalCameraParameters(&cameraValues); }

    // The component's and the rendering module's handlers, as connecting the component installs
    // them.
    void installHandlers() {
        bridge.setComponentStartHandler([this] { return component.doStart(); });
        bridge.setComponentStopHandler([this] { component.doStop(); });
        component.rendering.connect(&bridge);
        log.clear();
    }
};

TEST_F(RuntimeBridgeTest, FailedComponentStartIsReturnedWithoutStartingTheRendering) {
    installHandlers();
    component.startStatus = failure(5);

    const CallStatus status = bridge.start();
    EXPECT_FALSE(status.success);
    EXPECT_EQ(status.error.getCode(), 5);
    EXPECT_EQ(log.calls(), (Calls{"component start"}));
}

TEST_F(RuntimeBridgeTest, StartRunsTheComponentThenTheRenderingAndAnswersTheRenderingsStatus) {
    installHandlers();
    EXPECT_TRUE(bridge.start().success);
    EXPECT_EQ(log.calls(), (Calls{"component start", "render start"}));

    component.rendering.startStatus = failure(7);
    const CallStatus status = bridge.start();
    EXPECT_FALSE(status.success);
    EXPECT_EQ(status.error.getCode(), 7);
}

TEST_F(RuntimeBridgeTest, StopRunsTheRenderingThenTheComponent) {
    installHandlers();
    bridge.resume();
    bridge.suspend();
    bridge.stop();
    EXPECT_EQ(log.calls(), (Calls{"render resume", "render suspend", "render stop", "component stop"}));
}

TEST_F(RuntimeBridgeTest, LifecycleWithoutItsHandlersRaisesButTheTickRunsTheCore) {
    const std::vector<std::pair<std::string, std::function<void()>>> required{
        {"start", [this] { bridge.start(); }},
        {"resume", [this] { bridge.resume(); }},
        {"suspend", [this] { bridge.suspend(); }},
        {"stop", [this] { bridge.stop(); }},
    };
    for (const auto& call : required) {
        EXPECT_THROW(call.second(), std::bad_function_call) << call.first;
    }
    // The component's start alone: the rendering's is required too once it succeeded.
    bridge.setComponentStartHandler([] { return CallStatus::Success(); });
    EXPECT_THROW(bridge.start(), std::bad_function_call);

    bridge.update();
    bridge.draw();
    EXPECT_EQ(log.calls(), (Calls{"core update", "core draw"}));
}

TEST_F(RuntimeBridgeTest, TickRunsThePlatformsRenderHandlerBeforeTheCore) {
    installHandlers();
    bridge.update();
    bridge.draw();
    EXPECT_EQ(log.calls(), (Calls{"render update", "core update", "render begin", "core draw"}));
}

TEST_F(RuntimeBridgeTest, SurfaceChangesReachTheParametersBeforeTheCore) {
    RuntimeParametersInternal& parameters = bridge.getInternalRuntimeParameters();
    parameters.addSurfaceSizeChangedHandler(1, [this](Size<int> size) {
        log.add("parameters surface " + std::to_string(size.width) + "x" + std::to_string(size.height));
    });
    parameters.addCameraToSurfaceAngleChangedHandler(
        1, [this](float angle) { log.add("parameters angle " + std::to_string(static_cast<int>(angle))); });
    log.clear();

    bridge.surfaceChanged(Size<int>{1080, 1920});
    bridge.cameraToSurfaceAngleChanged(90.0f);
    EXPECT_EQ(log.calls(),
              (Calls{"parameters surface 1080x1920", "core surface 1080x1920", "parameters angle 90", "core angle 90"}));
}

TEST_F(RuntimeBridgeTest, ConnectedBridgeFollowsTheCameraFrameSizeUntilDisconnected) {
    bridge.surfaceChanged(Size<int>{1920, 1080});
    cameraValues.setCameraFrameSize(Size<int>{640, 480});

    bridge.connect();  // The size is known: followed at once.
    const Scale2D<float> scaling = bridge.getInternalRuntimeParameters().getCameraToSurfaceScaling();
    EXPECT_FLOAT_EQ(scaling.x, 1.0f);
    EXPECT_FLOAT_EQ(scaling.y, 1920.0f / 1080.0f / (640.0f / 480.0f));

    cameraValues.setCameraFrameSize(Size<int>{1920, 1080});
    EXPECT_FLOAT_EQ(bridge.getInternalRuntimeParameters().getCameraToSurfaceScaling().y, 1.0f);

    bridge.disconnect();
    cameraValues.setCameraFrameSize(Size<int>{640, 480});
    EXPECT_FLOAT_EQ(bridge.getInternalRuntimeParameters().getCameraToSurfaceScaling().y, 1.0f);
}

// --- The camera thread and the surface thread ---

// The camera bridge holds its lock while the camera values' handlers run (the frame size
// reaches the runtime parameters), and the runtime parameters' scaling handler leads into the
// camera bridge: a frame size and a surface change on two threads must not wait for each other.
TEST(RuntimeAndCameraBridges, FrameSizesAndSurfaceChangesOnTwoThreadsSettleOnTheLastValues) {
    CallLog log;
    LoggingComponent component(log);
    LoggingCore core(log);
    PlatformRuntimeInterface runtime(component, core);
    component.runtime.getRuntimeParameters().setInternalRuntimeParameters(&runtime.getInternalRuntimeParameters());
    UniversalCameraInterface camera(component);
    component.camera.getCameraParameters().setInternalCameraParameters(&camera.getInternalCameraParameters());
    runtime.connect();
    camera.connect();

    std::mutex seenMutex;
    Scale2D<float> lastSeen{0.0f, 0.0f};
    runtime.getInternalRuntimeParameters().addCameraToSurfaceScalingChangedHandler(1, [&](Scale2D<float> scaling) {
        std::lock_guard<std::mutex> guard(seenMutex);
        lastSeen = scaling;
    });

    const int rounds = 300;
    ovrix::test::runOnOwnThread([&] {
        std::thread cameraThread([&] {
            for (int i = 0; i < rounds; ++i) {
                const Size<int> size = i % 2 == 0 ? Size<int>{640, 480} : Size<int>{1280, 720};
                camera.evaluateNewFrameMetaData(ColorCameraFrameMetadata(60.0f, size, ovrix::sdk::CameraPosition::Back,
                                                                         ovrix::sdk::ColorSpace::Grayscale, 1000));
            }
        });
        for (int i = 0; i < rounds; ++i) {
            runtime.surfaceChanged(i % 2 == 0 ? Size<int>{1080, 1920} : Size<int>{1920, 1080});
            runtime.cameraToSurfaceAngleChanged(i % 2 == 0 ? 90.0f : 0.0f);
        }
        cameraThread.join();
    });

    // Last: frame 1280x720, surface 1920x1080, angle 0.
    const Scale2D<float> expected =
        PlatformRuntimeInterface::calculateCameraToSurfaceScaling({1920, 1080}, {1280, 720}, 0.0f);
    const Scale2D<float> current = runtime.getInternalRuntimeParameters().getCameraToSurfaceScaling();
    EXPECT_FLOAT_EQ(current.x, expected.x);
    EXPECT_FLOAT_EQ(current.y, expected.y);
    {
        // Not held below: the camera values' lock comes first where the handler runs.
        std::lock_guard<std::mutex> guard(seenMutex);
        EXPECT_FLOAT_EQ(lastSeen.x, expected.x) << "the handlers saw the values in the order they were set";
        EXPECT_FLOAT_EQ(lastSeen.y, expected.y);
    }
    // The camera bridge corrected its field of view for the same scaling: the vertical field of
    // view of the 16:9 frame (angle 0), fitted to the surface's height.
    const float degrees = 3.1415927f / 180.0f;
    const float vertical = 2.0f * std::atan(std::tan(60.0f * degrees / 2.0f) / (1280.0f / 720.0f));
    const float fitted = 2.0f * std::atan(std::tan(vertical / 2.0f) / expected.y) / degrees;
    EXPECT_NEAR(camera.getInternalCameraParameters().getCameraToSurfaceCorrectedFov(), fitted, 1e-3);
    camera.disconnect();
    runtime.disconnect();
}

}  // namespace
}  // namespace ovrix::universal_sdk
