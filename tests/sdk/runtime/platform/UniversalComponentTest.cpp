/*
 * Drives UniversalComponent through the test GenericHost. Frames and motion samples pushed by the
 * host reach plug-ins through the camera and device-motion bridges and their services once the SDK
 * has started, and are dropped before start and after stop. An input plug-in's frame module takes
 * over the platform frame path while that plug-in is added. Frame metadata travels into the
 * runtime parameters, where surface changes turn it into camera-to-surface scaling, including
 * while a camera thread and an update thread run side by side. Further tests cover a component
 * used without an SDK or after its SDK is gone, the console writer's output format, and how the
 * component shares the logging manager singleton.
 */
#include "sdk/runtime/platform/UniversalComponent.h"

#include "common/logging/LoggingManager.h"
#include "sdk/runtime/bridges/UniversalCameraInterface.h"
#include "sdk/runtime/parameters/RuntimeParameters.h"
#include "sdk/runtime/platform/PlatformRuntimeModule.h"
#include "sdk/runtime/platform/PlatformMetadataModule.h"
#include "sdk/runtime/platform/UniversalCameraModule.h"
#include "sdk/runtime/platform/UniversalConsoleWriter.h"
#include "sdk/runtime/platform/UniversalDeviceMotionModule.h"
#include "tests/sdk/support/FrameSource.h"
#include "tests/sdk/support/GenericHost.h"
#include "tests/sdk/support/PushingInputModule.h"
#include "tests/sdk/support/RecorderPlugin.h"
#include "tests/support/RunOnOwnThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ovrix::test {
namespace {

using sdk::CameraType;
using sdk::Size;

// Sets each slot to value plus its index, e.g. sampleWith(1) begins 1, 2, 3. Samples built from
// different values therefore never compare equal.
MotionSample sampleWith(float value) {
    MotionSample sample{};
    for (size_t i = 0; i < sample.size(); ++i) {
        sample[i] = value + static_cast<float>(i);
    }
    return sample;
}

TEST(GenericComponent, FramesPushedByTheHostReachPluginsThroughTheCameraBridgeAndService) {
    GenericHost host;
    auto recorder = host.add(std::make_shared<RecorderPlugin>());
    FrameSource camera(64, 48);
    host.pushFrame(camera.frame(1, 10));  // The Camera service does not run yet: dropped.
    ASSERT_TRUE(host.start().success);

    host.pushFrame(camera.frame(7, 70));
    // Frame 9 ranks first by its camera type: it is the front frame of the two.
    host.pushFrames({camera.frame(8, 80, CameraType::WideAngle), camera.frame(9, 90, CameraType::Default)});
    host.tick();

    const std::vector<RecordedFrame> frames = recorder->frames();
    // Two entries, not three: frame 8 does not appear, and frame 9 carries deliveredTogether 2
    // from the two-frame delivery. Frame 1 from before start is also absent.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].id, 7);
    EXPECT_EQ(frames[0].firstByte, 70) << "the producer's pixels, read during the delivery";
    EXPECT_EQ(frames[0].deliveredTogether, 1u);
    EXPECT_EQ(frames[1].id, 9);
    EXPECT_EQ(frames[1].deliveredTogether, 2u);
    EXPECT_EQ(frames[1].width, 64);
    // On the way the camera bridge took the frames' metadata, which the runtime bridge follows.
    EXPECT_EQ(host.sdk().getCameraInterface()->getInternalCameraParameters().getCameraFrameSize().height, 48);
    // Worked value: a 64x48 frame on a 480x480 surface gives x scaling (64/48)/(480/480) = 1.333.
    host.component().surfaceChanged(Size<int>{480, 480});
    EXPECT_FLOAT_EQ(host.component().getPlatformRuntimeModule()->getRuntimeParameters().getCameraToSurfaceScaling().x,
                    64.0f / 48.0f);
    EXPECT_EQ(recorder->updates().size(), 2u) << "one update at start, one per tick";
    host.stop();
}

TEST(GenericComponent, MotionSamplesReachPluginsThroughTheDeviceMotionBridge) {
    GenericHost host;
    auto recorder = host.add(std::make_shared<RecorderPlugin>());
    host.pushRotation(sampleWith(100.0f));  // Nothing set up yet: dropped.
    ASSERT_TRUE(host.start().success);

    // Rotations and orientations go to separate lists, each in push order, so 1 and 3 land in
    // rotations and 2 in orientations.
    host.pushRotation(sampleWith(1.0f));
    host.pushOrientation(sampleWith(2.0f));
    host.pushRotation(sampleWith(3.0f));
    EXPECT_EQ(recorder->rotations(), (std::vector<MotionSample>{sampleWith(1.0f), sampleWith(3.0f)}));
    EXPECT_EQ(recorder->orientations(), std::vector<MotionSample>{sampleWith(2.0f)});

    // Stopped, the service stops the streams and the bridge drops what still comes.
    host.stop();
    host.pushRotation(sampleWith(4.0f));
    // Still two: sample 4, pushed after stop, never reached the recorder.
    EXPECT_EQ(recorder->rotations().size(), 2u);
}

TEST(GenericComponent, InputPluginsFramesTakeThePlatformFramesRoad) {
    GenericHost host;
    auto recorder = host.add(std::make_shared<RecorderPlugin>());
    ASSERT_TRUE(host.start().success);

    // The module is owned by the plug-in after the move. The reference `pushing` stays valid as
    // long as the plug-in keeps the module.
    auto input = std::make_shared<RecorderPlugin>("input");
    auto module = std::make_unique<PushingInputModule>();
    PushingInputModule& pushing = *module;
    input->setCameraFrameInputPluginModule(std::move(module));
    FrameSource camera(32, 24);
    pushing.push(camera.frame(1));  // Not added yet: nobody listens.
    // Adding the plug-in makes its module a source of platform frames.
    host.addPlugin(input);
    // The component's camera was stopped and handed over.
    EXPECT_EQ(pushing.releasedCount(), 1);

    pushing.push(camera.frame(2, 20));
    pushing.push(std::vector<sdk::CameraFrame>{camera.frame(3, 30)});
    // Frames 2 and 3 reach both the ordinary recorder and the input plug-in itself. Frame 1,
    // pushed before the add, is in neither.
    EXPECT_EQ(recorder->frameIds(), (std::vector<long>{2, 3}));
    EXPECT_EQ(input->frameIds(), (std::vector<long>{2, 3}));
    EXPECT_EQ(recorder->frames().front().firstByte, 20);

    // A plug-in without such a module changes nothing.
    host.add(std::make_shared<RecorderPlugin>("plain"));
    pushing.push(camera.frame(4));
    // Frame 4 still arrives: adding the plain plug-in left the input module in place.
    EXPECT_EQ(recorder->frameIds(), (std::vector<long>{2, 3, 4}));

    host.removePlugin("input");
    pushing.push(camera.frame(5));
    EXPECT_EQ(recorder->frameIds(), (std::vector<long>{2, 3, 4})) << "a removed plug-in's frames stay outside";
    host.stop();
}

// A camera thread pushes frames of changing sizes while the update thread ticks and the surface
// turns: every frame arrives, and the scaling settles on the last values.
TEST(GenericComponent, CameraThreadAndUpdateThreadRunSideBySide) {
    GenericHost host;
    auto recorder = host.add(std::make_shared<RecorderPlugin>());
    ASSERT_TRUE(host.start().success);

    // Even pushes use 32x24 frames and odd pushes 64x36. The last, index 199, is 64x36, and the
    // last surface change, also odd, is 640x480 at angle 0.
    const int frames = 200;
    runOnOwnThread([&] {
        std::thread cameraThread([&] {
            FrameSource small(32, 24);
            FrameSource wide(64, 36);
            for (int i = 0; i < frames; ++i) {
                FrameSource& source = i % 2 == 0 ? small : wide;
                host.pushFrame(source.frame(i, static_cast<uint8_t>(i)));
            }
        });
        for (int i = 0; i < frames; ++i) {
            host.component().surfaceChanged(i % 2 == 0 ? Size<int>{480, 640} : Size<int>{640, 480});
            host.component().cameraToSurfaceAngleChanged(i % 2 == 0 ? 90.0f : 0.0f);
            host.tick();
        }
        cameraThread.join();
    });

    ASSERT_EQ(recorder->frames().size(), static_cast<size_t>(frames));
    for (const RecordedFrame& frame : recorder->frames()) {
        // Ids 0 to 199 fit in a byte, so each frame's first byte equals its id. A mismatch would
        // mean a frame's pixels were read from another frame's buffer.
        EXPECT_EQ(frame.firstByte, static_cast<int>(static_cast<uint8_t>(frame.id)));
    }
    // Last: a 64x36 frame on a 640x480 surface at angle 0.
    const sdk::Scale2D<float> scaling =
        host.component().getPlatformRuntimeModule()->getRuntimeParameters().getCameraToSurfaceScaling();
    // (64/36)/(640/480) = 1.7778/1.3333 = 1.3333 along x, while y stays 1.
    EXPECT_FLOAT_EQ(scaling.x, (64.0f / 36.0f) / (640.0f / 480.0f));
    EXPECT_FLOAT_EQ(scaling.y, 1.0f);
    host.stop();
}

TEST(GenericComponent, PushesWithoutAnSdkAreDroppedAndTheModulesAreAllThere) {
    TempDir directory;
    // No SDK object is built, so the pushes, update and draw below have no receiver and must be
    // dropped without failing.
    sdk::UniversalComponent component(directory.file("tmp"), directory.file("documents"), "Linux");
    FrameSource camera(16, 16);
    component.getCameraModule()->notifyNewCameraFrame(camera.frame(1));
    component.getCameraModule()->notifyNewCameraFrames({camera.frame(2)});
    component.getDeviceMotionModule()->notifyNewDeviceRotationEvent(rotationEvent(sampleWith(0.0f)));
    component.getDeviceMotionModule()->notifyNewOrientationEvent(orientationEvent(sampleWith(0.0f)));
    component.update();
    component.draw();

    sdk::PlatformMetadataModule& metadata = *component.getPlatformMetadataModule();
    // Without a device query, the metadata reports the OS name given to the constructor, "0.0.0",
    // "unknown" and "none", plus the two directories passed in.
    EXPECT_EQ(metadata.getOSName(), "Linux");
    EXPECT_EQ(metadata.getTrackingOSName(), "Linux");
    EXPECT_EQ(metadata.getOSVersion(), "0.0.0");
    EXPECT_EQ(metadata.getDeviceManufacturer(), "unknown");
    EXPECT_EQ(metadata.getDeviceModel(), "unknown");
    EXPECT_EQ(metadata.getTemporaryDirectory(), directory.file("tmp"));
    EXPECT_EQ(metadata.getDocumentDirectory(), directory.file("documents"));
    EXPECT_EQ(metadata.getDevelopmentFrameworkName(), "none");
    metadata.setDevelopmentFrameworkName("LINUX_NATIVE");
    EXPECT_EQ(metadata.getDevelopmentFrameworkName(), "LINUX_NATIVE");
    EXPECT_NE(component.getPlatformResourceModule(), nullptr);
    // The platform-typed and universal getters return the same object for camera and for motion.
    EXPECT_EQ(component.getPlatformDeviceMotionModule(), component.getDeviceMotionModule());
    EXPECT_EQ(component.getPlatformCameraModule(), component.getCameraModule());
}

TEST(GenericComponent, TicksAndSurfaceChangesOfAComponentThatOutlivedItsSdkReachNothing) {
    TempDir directory;
    auto component = std::make_shared<sdk::UniversalComponent>(directory.file("tmp"), directory.file("documents"),
                                                                "Linux");
    // The SDK object holds the shared component. Resetting the SDK while the component lives on
    // imitates a host loop that keeps calling.
    auto sdkObject = std::make_unique<universal_sdk::OvrixUniversalSDKInternal>(component, sdk::SDKEdition::Default);
    component->update();
    component->draw();
    sdkObject.reset();
    // The host's loop may run on: a tick or a surface change after the SDK object has gone
    // reaches no part of it.
    component->update();
    component->draw();
    component->surfaceChanged({320, 240});
    component->cameraToSurfaceAngleChanged(90.0f);
}

TEST(UniversalConsoleWriter, WritesOneLineOnceEnabled) {
    sdk::UniversalConsoleWriter writer;
    testing::internal::CaptureStdout();
    // Before setLoggingEnabled(true), nothing reaches stdout.
    writer.writeMessageToConsole(4, "not yet");
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    writer.setLoggingEnabled(true);
    testing::internal::CaptureStdout();
    writer.writeMessageToConsole(4, "camera started");
    std::fflush(stdout);
    // One line: the prefix with the level in quotes, a bar, the message and a newline.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "OvrixSDK (level '4')| camera started\n");
}

// Collects messages into a vector owned by the caller, so the test can see which writer the
// logging manager used. It keeps a reference, so the vector must outlive it.
class RecordingWriter : public common_code::LoggingManagerConsoleWriter {
public:
    explicit RecordingWriter(std::vector<std::string>& lines) : _lines(lines) {}
    void writeMessageToConsole(int /*level*/, const std::string& message) override { _lines.push_back(message); }

private:
    std::vector<std::string>& _lines;
};

TEST(GenericComponent, KeepsAConsoleWriterThatExistsAndReleasesOnlyItsShare) {
    using common_code::LoggingManager;
    std::vector<std::string> lines;
    // An instance exists before any component does. The component must use it and not install its
    // own writer.
    ASSERT_TRUE(LoggingManager::createInstance([&] { return std::make_unique<RecordingWriter>(lines); }));
    {
        TempDir directory;
        sdk::UniversalComponent component(directory.file("tmp"), directory.file("documents"), "Linux");
        LoggingManager::getInstance()->logMessage("while the component lives", LoggingManager::Info, 1);
    }
    ASSERT_NE(LoggingManager::getInstance(), nullptr) << "our share is still held";
    LoggingManager::getInstance()->logMessage("after it", LoggingManager::Info, 1);
    // Destroying the test's share ends the instance. Both messages went to RecordingWriter, so the
    // component did not replace the writer.
    LoggingManager::destroyInstance();
    EXPECT_EQ(lines, (std::vector<std::string>{"while the component lives", "after it"}));

    {
        TempDir directory;
        // With no instance beforehand, the component creates one, and it is gone once the
        // component is destroyed.
        sdk::UniversalComponent component(directory.file("tmp"), directory.file("documents"), "Linux");
        EXPECT_NE(LoggingManager::getInstance(), nullptr) << "made by the component";
    }
    EXPECT_EQ(LoggingManager::getInstance(), nullptr);
}

}  // namespace
}  // namespace ovrix::test
