// The image tracking module on the threads that meet it at once: the camera thread's posed
// frames and frame size changes, the update thread's steps, updates and state reads, a
// resource thread creating datasets, a network thread loading cloud targets, and an app thread
// adding, removing and enabling trackers.
#include "sdk/tracking/modules/PaviskIrImageTrackingPluginModule.h"

#include "tests/sdk/tracking/modules/PaviskIrImageTrackingPluginModuleFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace ovrix::universal_sdk::test::image_module_threads {
namespace {

using ovrix::sdk::Size;

class ImageTrackingModuleThreadsTest : public PaviskIrImageTrackingPluginModuleFixture {};

TEST_F(ImageTrackingModuleThreadsTest, CameraUpdateResourceNetworkAndAppThreadsMeetInTheModule) {
    const auto resource = pictureResource("poster");
    const auto tracker = addedTracker(resource);
    TrackerEventLog cloudLog;
    const auto service = cloudService();
    ImageTrackerInternal cloudTracker(service, configuration(),
                                      std::make_shared<RecordingImageTrackerObserver>(cloudLog));
    imageModule->addTracker(cloudTracker);
    trackInSteps({{1, {"A", "B"}}, {2, {"T"}}});
    engine->setBoxes({{"A", {1, 2, 3, 4}}});

    std::atomic<int> working{2};
    std::atomic<bool> started{false};
    const auto whileWorking = [&](auto&& step) {
        while (!started.load()) {
            std::this_thread::yield();
        }
        // Each thread runs at least a few times, however soon the slow work ends.
        for (int round = 0; round < 3 || working.load() > 0; ++round) {
            step(round);
        }
    };
    std::vector<std::thread> threads;
    threads.emplace_back([&] {  // the resource's thread
        while (!started.load()) {
            std::this_thread::yield();
        }
        tracker->targetCollectionResourceInitialized(*resource);
        --working;
    });
    threads.emplace_back([&] {  // the cloud service's network thread
        while (!started.load()) {
            std::this_thread::yield();
        }
        const std::string picture = keldra::test::asString(keldra::test::squaresPicture(320, 240, 4));
        for (const char* name : {"X", "T"}) {
            std::stringstream bytes(name == std::string("X") ? "no picture" : picture);
            CloudRecognitionData data(bytes, name, 120, "{}");
            cloudTracker.cloudRecognitionServiceReceivedTrackingData(*service, data);
        }
        --working;
    });
    threads.emplace_back([&] {  // the camera thread
        whileWorking([&](int round) {
            const Size<int> size = round % 2 == 0 ? Size<int>{1280, 720} : Size<int>{640, 480};
            parameters.cameraValues.setCameraFrameSize(size);
            ovrix::sdk::Matrix4 pose;
            pose.translate(static_cast<float>(round), 0.0f, 0.0f);
            const ovrix::sdk::ColorCameraFrameMetadata metadata(60.0f, size, ovrix::sdk::CameraPosition::Back,
                                                                 ovrix::sdk::ColorSpace::Grayscale, 1000000000);
            std::vector<ovrix::sdk::ManagedCameraFrame> frames{
                ovrix::sdk::ManagedCameraFrame(ovrix::sdk::CameraFrame(round, round, metadata, {}, pose))};
            plugin->cameraFramesAvailable(frames);
        });
    });
    threads.emplace_back([&] {  // the update thread
        whileWorking([&](int round) {
            engine->stepState.id = round;
            tick();
            const ImageState mine = imageModule->getTrackingState(*tracker);
            const ImageState cloud = imageModule->getTrackingState(cloudTracker);
            for (const ImageTargetState& target : mine.targetStates) {
                EXPECT_EQ(target.datasetId, 1) << target.name;
            }
            for (const ImageTargetState& target : cloud.targetStates) {
                EXPECT_NE(target.datasetId, 1) << target.name;
            }
            // The inverse of a whole frame's pose, never a mix of two.
            const ovrix::sdk::Matrix4 view = imageModule->getViewMatrix();
            EXPECT_EQ(view[0], 1.0f);
            EXPECT_LE(view[12], 0.0f);
            EXPECT_EQ(view[13], 0.0f);
        });
    });
    threads.emplace_back([&] {  // the app's thread
        whileWorking([&](int round) {
            ImageTrackerInternal passing(std::shared_ptr<TargetCollectionResourceInternal>(), configuration(), observer);
            imageModule->addTracker(passing);
            tracker->setEnabled(round % 2 != 0);
            tracker->setExtendedTargets({round % 2 == 0 ? "A" : "B"});
            imageModule->removeTracker(passing);
        });
    });
    started.store(true);
    for (std::thread& thread : threads) {
        thread.join();
    }
    // The answers still pending reach their trackers.
    tracker->setEnabled(true);
    tick();
    tick();

    EXPECT_EQ(log.count("finished"), 2u) << "the first dataset and the reload";
    EXPECT_EQ(cloudLog.count("finished") + cloudLog.count(
        "failed 6002 com.ovrix.image_tracker 'The associated image target collection failed extraction' over 1001 "
        "com.ovrix.computer_vision_interface 'Unable to create dataset from cloud recognized target 'X'.'"), 2u);
    EXPECT_TRUE(imageModule->isEnabled());
    imageModule->removeTracker(*tracker);
    imageModule->removeTracker(cloudTracker);
}

}  // namespace
}  // namespace ovrix::universal_sdk::test::image_module_threads
