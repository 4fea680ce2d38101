// The ComputerVision service met by its four threads at once: the camera delivering posed
// frames, the update thread ticking, an app thread adding, switching and removing trackers,
// and a plug-in thread adding and removing a second tracking plug-in.

#include "sdk/tracking/cv_service/ComputerVisionService.h"

#include "common/camera/CameraFrame.h"
#include "common/camera/ManagedCameraFrame.h"
#include "sdk/runtime/services/ServiceManager.h"
#include "sdk/tracking/trackers/ImageTrackerInternal.h"
#include "sdk/tracking/trackers/InstantTrackerInternal.h"
#include "sdk/tracking/trackers/ObjectTrackerInternal.h"
#include "tests/sdk/support/GenericHost.h"
#include "tests/sdk/tracking/support/ScriptedStatePlugin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace ovrix::universal_sdk {
namespace {

using ovrix::sdk::Matrix4;
using ovrix::sdk::test::ScriptedCallLog;
using ovrix::sdk::test::ScriptedStatePlugin;

// Each thread loops until the shared stop flag is set, so the service sees overlapping frame
// delivery, ticks, tracker changes and plug-in changes for the whole run; the test passes if
// nothing crashes or hangs and the update thread ticked at least once.
TEST(ComputerVisionServiceThreadsTest, CameraUpdateAppAndPluginThreadsMeetSafely) {
    ovrix::test::GenericHost host;
    ServiceManager& manager = host.sdk().getServiceManager();
    ScriptedCallLog calls;
    auto plugin = std::make_shared<ScriptedStatePlugin>("com.ovrix.test.tracking", calls);
    host.addPlugin(plugin);
    // Registration must succeed before the service can be fetched back by its identifier and
    // downcast; a failed lookup stops the test before any thread starts.
    ASSERT_TRUE(manager.registerService(new ComputerVisionService(manager, host.sdk())));
    auto* service = dynamic_cast<ComputerVisionService*>(manager.getServiceForName(ServiceIdentifier::ComputerVision));
    ASSERT_NE(service, nullptr);

    // The image module is scripted with frame id 4 and one target state left at its defaults,
    // posed one unit along x.
    ImageState imageState;
    imageState.frameId = 4;
    imageState.targetStates.resize(1);
    plugin->image->script(imageState, Matrix4().translate(1, 0, 0));
    // The object module is scripted with frame id 6 and one target marked tracked, posed one unit
    // along y, so ticks have a tracked object result to hand out.
    ObjectState objectState;
    objectState.frameId = 6;
    objectState.targetStates.resize(1);
    objectState.targetStates[0].tracked = true;
    plugin->object->script(objectState, Matrix4().translate(0, 1, 0));
    const InstantState initializing(2, {}, Matrix4(), Matrix4(), false);
    // The instant module gets the same initializing state for both scripted arguments.
    plugin->instant->script(initializing, initializing);

    // Kept for the whole run; switched by the app thread while the update thread reads it.
    auto object = std::make_unique<ObjectTrackerInternal>(nullptr, nullptr, nullptr);
    // Added before the threads start, so the app thread only toggles this tracker and never races
    // its addition.
    ASSERT_TRUE(service->addObjectTracker(*object).success);

    // The stop flag is the only signal the threads share; ticks counts update calls so the test
    // can prove the update thread ran.
    std::atomic<bool> stop{false};
    std::atomic<long> ticks{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        const ovrix::sdk::ColorCameraFrameMetadata metadata(60.0f, {4, 4}, ovrix::sdk::CameraPosition::Back,
                                                             ovrix::sdk::ColorSpace::YuvNv21, 1000);
        // Frame ids rise by one each round and the pose cycles through z = 0 to 4; id 7, for
        // example, is posed at z = 2.
        for (long id = 0; !stop.load(); ++id) {
            std::vector<ovrix::sdk::ManagedCameraFrame> frames{ovrix::sdk::ManagedCameraFrame(
                ovrix::sdk::CameraFrame(id, 0, metadata, {}, Matrix4().translate(0, 0, static_cast<float>(id % 5))))};
            // A fresh one-frame vector is built each round and handed to the service from this
            // thread.
            service->newCameraFramesAvailable(frames);
        }
    });
    threads.emplace_back([&] {
        while (!stop.load()) {
            service->update();
            ++ticks;
        }
    });
    // Each round makes new image and instant trackers, adds them, toggles enabling and removes
    // them before they go out of scope at the end of the round.
    threads.emplace_back([&] {
        for (int round = 0; !stop.load(); ++round) {
            auto image = std::make_unique<ImageTrackerInternal>(std::shared_ptr<TargetCollectionResourceInternal>(),
                                                                nullptr, nullptr);
            auto instant = std::make_unique<InstantTrackerInternal>(ScriptedStatePlugin::kInstantIdentifier,
                                                                    nullptr, nullptr);
            service->addImageTracker(*image);
            service->addInstantTracker(*instant);
            // Round 0 enables the object tracker and disables the image tracker; round 3 disables
            // both; round 4 enables both.
            object->setEnabled(round % 2 == 0);
            image->setEnabled(round % 3 != 0);
            // Removal comes before the trackers are destroyed at the end of the loop body, so the
            // service never holds a tracker that no longer exists.
            service->removeImageTracker(*image);
            service->removeInstantTracker(*instant);
        }
    });
    // A second plug-in under its own identifier is added and removed over and over while the first
    // plug-in keeps serving the service.
    threads.emplace_back([&] {
        ScriptedCallLog secondCalls;
        while (!stop.load()) {
            host.addPlugin(std::make_shared<ScriptedStatePlugin>("com.ovrix.test.second", secondCalls));
            host.removePlugin("com.ovrix.test.second");
        }
    });

    // A run time, not a synchronisation: every thread checks the flag on each round.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // Joining after setting the flag lets each thread finish its current round before the checks
    // below run.
    stop = true;
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_GT(ticks.load(), 0);
    // The object tracker is removed while it still exists and before the service is unregistered.
    service->removeObjectTracker(*object);
    // The run must not have registered the device-motion service.
    EXPECT_FALSE(manager.isServiceRegistered(ServiceIdentifier::DeviceMotion));
    manager.unregisterService(ServiceIdentifier::ComputerVision);
}

}  // namespace
}  // namespace ovrix::universal_sdk
