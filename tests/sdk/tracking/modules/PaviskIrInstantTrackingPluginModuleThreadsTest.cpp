// The instant tracking module over the engine the plug-in makes, on the threads that meet it in
// the SDK: the camera thread delivers frames with and without a device pose, the device-motion
// thread hands on rotations while the app changes the device height, the app's thread asks for
// states and saves and takes the tracker in and out, and the update thread ticks and reads the
// instant state.
#include "sdk/tracking/modules/PaviskIrInstantTrackingPluginModule.h"

#include "common/camera/ManagedCameraFrame.h"
#include "common/math/Matrix4.h"
#include "sdk/runtime/interfaces/DeviceRotationEvent.h"
#include "sdk/runtime/plugins/RecognizedTargetsBucketInternal.h"
#include "sdk/tracking/engine_plugin/PaviskIrPlugin.h"
#include "sdk/tracking/trackers/InstantTrackerConfigurationInternal.h"
#include "sdk/tracking/trackers/InstantTrackerInternal.h"
#include "tests/sdk/support/FrameSource.h"
#include "tests/sdk/tracking/modules/PaviskIrInstantTrackingPluginModuleMaker.h"
#include "tests/sdk/tracking/support/EnginePluginParameters.h"
#include "tests/sdk/tracking/support/InstantTrackerRecorders.h"
#include "tests/sdk/tracking/support/TrackerEventLog.h"
#include "tests/support/RunOnOwnThread.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ovrix::universal_sdk::test {
namespace instant_module_threads_tests {
namespace {

using ovrix::sdk::InstantTrackingState;

TEST(InstantModuleThreads, CameraMotionAppAndUpdateThreadsOnOneModule) {
    EnginePluginParameters parameters;
    PaviskIrInstantTrackingPluginModule* instant = nullptr;
    auto plugin = std::make_unique<PaviskIrPlugin>(instantModuleMakers(instant));
    plugin->initialize("", parameters.collection);
    parameters.cameraValues.setCameraFrameSize({64, 48});
    TrackerEventLog log;
    auto tracker = std::make_unique<InstantTrackerInternal>(
        "com.ovrix.paviskir_instant_tracking_module", nullptr,
        std::make_shared<RecordingInstantTrackerObserver>(log));
    instant->addTracker(*tracker);
    const ovrix::test::TempDir directory;

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    auto running = [end] { return std::chrono::steady_clock::now() < end; };
    ovrix::test::runOnOwnThread([&] {
        std::thread camera([&] {
            ovrix::test::FrameSource source(64, 48);
            for (long frame = 1; running(); ++frame) {
                const ovrix::sdk::CameraFrame plain = source.frame(frame, static_cast<uint8_t>(frame));
                const ovrix::sdk::CameraFrame posed(plain.getId(), plain.getColorTimestamp(), plain.getColorMetadata(),
                                                    plain.getColorData(), ovrix::sdk::Matrix4());
                std::vector<ovrix::sdk::ManagedCameraFrame> delivery{
                    ovrix::sdk::ManagedCameraFrame(frame % 3 == 0 ? posed : plain)};
                plugin->cameraFramesAvailable(delivery);
                // As the camera service does before the source's buffer is written again.
                for (ovrix::sdk::ManagedCameraFrame& delivered : delivery) {
                    delivered.lockForCopy();
                    delivered.copyIfNeeded();
                    delivered.unlockAfterCopy();
                }
            }
        });
        std::thread motion([&] {
            for (int event = 0; running(); ++event) {
                ovrix::sdk::DeviceMotionData data(new float[16]);
                const ovrix::sdk::Matrix4 rotation = ovrix::sdk::Matrix4().rotateZ(static_cast<float>(event % 360));
                std::copy(rotation.get(), rotation.get() + 16, data.get());
                plugin->deviceRotationEventAvailable(ovrix::sdk::DeviceRotationEvent(data));
                tracker->setDeviceHeightAboveGround(1.0f + static_cast<float>(event % 10) / 10.0f);
            }
        });
        std::thread app([&] {
            for (int round = 0; running(); ++round) {
                tracker->setActiveInstantTrackingState(round % 2 == 0 ? InstantTrackingState::Tracking
                                                                      : InstantTrackingState::Initializing);
                if (round % 16 == 5) {
                    tracker->saveCurrentInstantTarget(directory.file("map.oxo"), nullptr, nullptr);
                    tracker->convertScreenCoordinate({1.0f, 2.0f}, nullptr);
                    tracker->requestCurrentPointCloud(nullptr);
                }
                if (round % 16 == 11) {
                    instant->removeTracker(*tracker);
                    instant->addTracker(*tracker);
                }
                // Each state change queues an engine command that the update thread carries out
                // whole: unpaused, the app thread queued tens of thousands in the two seconds,
                // which a sanitised update thread took over a minute to work off.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        std::thread update([&] {
            RecognizedTargetsBucketInternal bucket;
            while (running()) {
                plugin->prepareUpdate();
                plugin->update(bucket);
                static_cast<void>(instant->getInitializationState());
                static_cast<void>(instant->getTrackingState());
            }
        });
        for (std::thread* thread : {&camera, &motion, &app, &update}) {
            thread->join();
        }
    });

    // Quiet again (once what the threads asked for has been answered), the module answers as
    // on one thread.
    RecognizedTargetsBucketInternal bucket;
    plugin->prepareUpdate();
    plugin->update(bucket);
    log.take();
    tracker->setActiveInstantTrackingState(InstantTrackingState::Tracking);
    plugin->prepareUpdate();
    plugin->update(bucket);
    EXPECT_EQ(log.take(), std::vector<std::string>{"state Tracking"});
    instant->removeTracker(*tracker);
    tracker->setActiveInstantTrackingState(InstantTrackingState::Initializing);
    plugin->prepareUpdate();
    plugin->update(bucket);
    EXPECT_EQ(log.take(), std::vector<std::string>{
                              "stateFailed Initializing failed 1008 com.ovrix.computer_vision_interface 'Internal error "
                              "encountered during changing the instant target state: the instant tracking module does "
                              "not serve this tracker.'"})
        << "a removed tracker's request is refused at once, and nothing else reaches it";
    tracker.reset();
    plugin.reset();
}

}  // namespace
}  // namespace instant_module_threads_tests
}  // namespace ovrix::universal_sdk::test
