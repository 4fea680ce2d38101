/*
 * Checks the platform-facing base classes through subclasses that expose their protected notify
 * calls: a delivered camera frame or motion event goes to the handler installed for its kind, and
 * the notify call reports whether one was there. The motion interface refuses the single-sensor
 * lifecycle calls by throwing, sensor events share their sample data between copies, and a camera
 * handler may be swapped, even from inside its own call, while another thread delivers.
 */
#include "sdk/runtime/interfaces/AccelerationEvent.h"
#include "sdk/runtime/interfaces/CameraServiceObserver.h"
#include "sdk/runtime/interfaces/DeviceMotionServiceObserver.h"
#include "sdk/runtime/interfaces/HeadingEvent.h"
#include "sdk/runtime/interfaces/PlatformCameraInterface.h"
#include "sdk/runtime/interfaces/PlatformDeviceMotionInterface.h"
#include "sdk/runtime/interfaces/RuntimeModuleInterface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ovrix::universal_sdk {
namespace {

using ovrix::sdk::CameraFrame;
using ovrix::sdk::DeviceMotionData;
using ovrix::sdk::DeviceOrientationEvent;
using ovrix::sdk::DeviceRotationEvent;
using ovrix::sdk::SensorEvent;

// A platform camera that delivers whatever the test hands it.
class TestCamera : public PlatformCameraInterface {
public:
    // Lifecycle calls do nothing and report success at once, so only delivery is exercised.
    void setup() override {}
    void start(std::function<void(bool)> completion) override { completion(true); }
    void stop(std::function<void(bool)> completion) override { completion(true); }
    void teardown() override {}

    // Both return the notify result: false while no handler of that kind is set.
    bool deliver(const CameraFrame& frame) { return notifyNewUnmanagedCameraFrame(frame); }
    bool deliverAll(const std::vector<CameraFrame>& frames) { return notifyNewUnmanagedCameraFrames(frames); }
};

class TestDeviceMotion : public PlatformDeviceMotionInterface {
public:
    void setupRotationEventUpdates() override {}
    void startRotationEventUpdates(std::function<void(bool)>) override {}
    void stopRotationEventUpdates(std::function<void(bool)>) override {}
    void teardownRotationEventUpdates() override {}
    void setupOrientationEventUpdates() override {}
    void startOrientationEventUpdates(std::function<void(bool)>) override {}
    void stopOrientationEventUpdates(std::function<void(bool)>) override {}
    void teardownOrientationEventUpdates() override {}

    bool rotate(const DeviceRotationEvent& event) { return notifyNewRotationEvent(event); }
    bool orient(const DeviceOrientationEvent& event) { return notifyNewOrientationEvent(event); }
};

DeviceMotionData sample(float first) {
    // Sixteen floats, zeroed by the value-initialising new, with the first one set so that a
    // handler can tell samples apart.
    DeviceMotionData data(new float[16]());
    data[0] = first;
    return data;
}

// operation names the refused call and closing holds the last words of its message; the first
// three cases end differently from the last four, so each case carries its own.
struct RefusalCase {
    const char* operation;
    std::function<void(PlatformDeviceMotionInterface&)> call;
    const char* closing;
};

class PlatformDeviceMotionLifecycle : public testing::TestWithParam<RefusalCase> {};

TEST_P(PlatformDeviceMotionLifecycle, SingleSensorLifecycleIsRefused) {
    TestDeviceMotion motion;
    const std::string expected = std::string("PlatformDeviceMotionInterface::") + GetParam().operation +
                                 " is not supposed to be called since this interface handles multipe sensor types. "
                                 "Please use the " +
                                 GetParam().closing + " in this class.";
    // The whole message text must match, not just the exception type.
    try {
        GetParam().call(motion);
        // Reached only if the call returned instead of throwing.
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(error.what(), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Operations, PlatformDeviceMotionLifecycle,
    testing::Values(RefusalCase{"setup", [](PlatformDeviceMotionInterface& m) { m.setup(); }, "method defineds"},
                    RefusalCase{"start", [](PlatformDeviceMotionInterface& m) { m.start(nullptr); }, "method defineds"},
                    RefusalCase{"update", [](PlatformDeviceMotionInterface& m) { m.update(); }, "method defineds"},
                    RefusalCase{"beginRender", [](PlatformDeviceMotionInterface& m) { m.beginRender(); },
                                "methods defined"},
                    RefusalCase{"endRender", [](PlatformDeviceMotionInterface& m) { m.endRender(); },
                                "methods defined"},
                    RefusalCase{"stop", [](PlatformDeviceMotionInterface& m) { m.stop(nullptr); }, "methods defined"},
                    RefusalCase{"teardown", [](PlatformDeviceMotionInterface& m) { m.teardown(); },
                                "methods defined"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.operation); });

// The copy holds the same data pointer, so a write through the const original at index 5 shows in
// the copy; then each event type reports its own kind.
TEST(SensorEvents, CopiesShareOneSample) {
    const DeviceRotationEvent rotation(sample(0.5f));
    const DeviceRotationEvent copy = rotation;  // NOLINT(performance-unnecessary-copy-initialization)
    EXPECT_EQ(copy.getDeviceMotionData().get(), rotation.getDeviceMotionData().get());
    rotation.getDeviceMotionData()[5] = 2.0f;
    EXPECT_EQ(copy.getDeviceMotionData()[5], 2.0f);

    EXPECT_EQ(rotation.getEventType(), SensorEvent::SensorEventType::Rotation);
    EXPECT_EQ(DeviceOrientationEvent(sample(1.0f)).getEventType(), SensorEvent::SensorEventType::Orientation);
    EXPECT_EQ(ovrix::sdk::AccelerationEvent({}).getEventType(), SensorEvent::SensorEventType::Acceleration);
    EXPECT_EQ(ovrix::sdk::HeadingEvent({}).getEventType(), SensorEvent::SensorEventType::Heading);
}

TEST(PlatformDeviceMotionInterface, EventsReachTheInstalledHandlers) {
    TestDeviceMotion motion;
    // Without a handler the event is dropped and notify answers false.
    EXPECT_FALSE(motion.rotate(DeviceRotationEvent(sample(1.0f)))) << "no handler yet";
    std::vector<float> seen;
    motion.setNotifyNewRotationEventHandler([&](DeviceRotationEvent e) { seen.push_back(e.getDeviceMotionData()[0]); });
    motion.setNotifyNewOrientationEventHandler(
        [&](DeviceOrientationEvent e) { seen.push_back(-e.getDeviceMotionData()[0]); });
    EXPECT_TRUE(motion.rotate(DeviceRotationEvent(sample(1.0f))));
    EXPECT_TRUE(motion.orient(DeviceOrientationEvent(sample(2.0f))));
    // Rotation records the first sample value and orientation records it negated, so 1 and -2 also
    // show which handler ran.
    EXPECT_EQ(seen, (std::vector<float>{1.0f, -2.0f}));
}

TEST(PlatformCameraInterface, FramesReachTheInstalledHandlers) {
    TestCamera camera;
    EXPECT_FALSE(camera.deliver(CameraFrame())) << "no handler yet";
    std::vector<long> ids;
    camera.setNotifyNewUnmanagedCameraFrameHandler([&](CameraFrame frame) { ids.push_back(frame.getId()); });
    camera.setNotifyNewUnmanagedCameraFramesHandler([&](const std::vector<CameraFrame>& frames) {
        for (const CameraFrame& frame : frames) ids.push_back(100 + frame.getId());
    });
    EXPECT_TRUE(camera.deliver(ovrix::sdk::CreateEmptyCameraFrame()));
    EXPECT_TRUE(camera.deliverAll({CameraFrame(), ovrix::sdk::CreateEmptyCameraFrame()}));
    // A default CameraFrame reports id -1 and an empty one id 0: the single handler records 0, and
    // the batch handler adds 100 to each, giving 99 and then 100.
    EXPECT_EQ(ids, (std::vector<long>{0, 99, 100}));

    // Clearing the single-frame handler leaves the batch handler in place, but deliver reaches
    // only the former, so it answers false again.
    camera.setNotifyNewUnmanagedCameraFrameHandler(nullptr);
    EXPECT_FALSE(camera.deliver(CameraFrame()));
}

// The service replaces the handlers while the camera thread delivers: a delivery runs either
// handler whole, and a handler replaced during its own call finishes that call.
TEST(PlatformCameraInterface, HandlersCanBeReplacedWhileFramesArrive) {
    TestCamera camera;
    std::atomic<int> delivered{0};
    std::atomic<bool> done{false};
    camera.setNotifyNewUnmanagedCameraFrameHandler([&](CameraFrame) { ++delivered; });
    // Delivers 2000 frames while the main thread below keeps installing new handlers.
    std::thread cameraThread([&] {
        for (int i = 0; i < 2000; ++i) {
            camera.deliver(CameraFrame());
        }
        done = true;
    });
    int generation = 0;
    while (!done) {
        // Each handler owns its own string, so a handler destroyed while running would read freed
        // memory; every delivery must still count exactly once, giving 2000.
        const std::string tag = "handler " + std::to_string(++generation);  // state the handler owns
        camera.setNotifyNewUnmanagedCameraFrameHandler([&delivered, tag](CameraFrame) {
            if (!tag.empty()) ++delivered;
        });
    }
    cameraThread.join();
    EXPECT_EQ(delivered, 2000);

    int inside = 0;
    // This handler clears itself during its own call; its captured tag, of size 5, must still be
    // readable after that within the same call.
    camera.setNotifyNewUnmanagedCameraFrameHandler([&camera, &inside, tag = std::string("first")](CameraFrame) {
        camera.setNotifyNewUnmanagedCameraFrameHandler(nullptr);
        inside = static_cast<int>(tag.size());  // the replaced handler is still alive
    });
    // A handler was set when deliver began, so deliver reports true even though none is left
    // afterwards.
    EXPECT_TRUE(camera.deliver(CameraFrame()));
    EXPECT_EQ(inside, 5);
}

}  // namespace
}  // namespace ovrix::universal_sdk
