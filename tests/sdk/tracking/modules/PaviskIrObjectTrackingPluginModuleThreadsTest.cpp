// One object tracking module, made by the engine plug-in over the engine it makes, on the threads
// that meet it in the SDK: the loaders' threads answer collection loads and reloads, an app thread
// adds and removes a tracker, enables and disables, sets extended targets and recognition types,
// the camera thread delivers posed frames, and the update thread ticks and reads the trackers'
// states.
#include "sdk/tracking/modules/PaviskIrObjectTrackingPluginModule.h"

#include "common/camera/CameraFrame.h"
#include "common/camera/ManagedCameraFrame.h"
#include "sdk/runtime/plugins/RecognizedTargetsBucketInternal.h"
#include "sdk/tracking/engine_plugin/PaviskIrPlugin.h"
#include "sdk/tracking/trackers/ObjectTrackerInternal.h"
#include "tests/engine/loader/support/OxoFiles.h"
#include "tests/sdk/support/FrameSource.h"
#include "tests/sdk/tracking/support/EnginePluginParameters.h"
#include "tests/sdk/tracking/support/ObjectTrackerRecorders.h"
#include "tests/support/RunOnOwnThread.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ovrix::universal_sdk::test {
namespace {

using ovrix::sdk::CallStatus;

TEST(ObjectModuleThreads, LoadersAppCameraAndUpdateThreadsOnOneModule) {
    ovrix::test::TempDir dir;
    // Two real collections and a text file that is not a collection: cycling through them gives
    // loads that succeed and one that fails.
    const std::string files[] = {dir.file("cup.oxo"), dir.file("bowl.oxo"), dir.file("notes.txt")};
    keldra::test::saved(keldra::test::collectionOf({"cup"}, 30, 1), files[0]);
    keldra::test::saved(keldra::test::collectionOf({"bowl"}, 30, 2), files[1]);
    ovrix::test::writeFile(files[2], "not a collection");

    // The engine reads a frame's pixels after its delivery: the sources outlive the plug-in.
    ovrix::test::FrameSource cameraSource(64, 48);
    ovrix::test::FrameSource lastSource(64, 48);
    PaviskIrObjectTrackingPluginModule* module = nullptr;
    PaviskIrPlugin::ModuleMakers makers;
    makers.object = [&module](PaviskIrPlugin& owner) {
        auto made = std::make_unique<PaviskIrObjectTrackingPluginModule>(owner);
        module = made.get();
        return made;
    };
    EnginePluginParameters parameters;
    auto plugin = std::make_unique<PaviskIrPlugin>(makers);
    plugin->initialize("", parameters.collection);
    ASSERT_NE(module, nullptr);

    TrackerEventLog log;
    const auto observer = std::make_shared<RecordingObjectTrackerObserver>(log);
    // Only the kept tracker reports to the log. The other tracker has no observer and is added and
    // removed in every round.
    ObjectTrackerInternal kept(nullptr, nullptr, observer);
    ObjectTrackerInternal comingAndGoing(nullptr, nullptr, nullptr);
    module->addTracker(kept);

    // The counters are atomic because the app thread and the completions run by the update thread
    // both change them.
    std::atomic<int> loadAnswers{0};
    std::atomic<int> typeRequests{0};
    std::atomic<int> typeAnswers{0};
    std::atomic<bool> appDone{false};
    // What the tracker does when its dataset is created, from the module's update.
    const auto created = [&](ObjectTrackerInternal& tracker) {
        // The completion holds the tracker by reference and the module pointer by value. A
        // successful load enables the tracker's dataset from within the module's update.
        return [&loadAnswers, &tracker, module](CallStatus status) {
            ++loadAnswers;
            if (status.success) {
                module->changeDatasetState(tracker, true);
            }
        };
    };

    ovrix::test::runOnOwnThread([&] {
        std::thread app([&] {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            // The app thread runs at most 400 rounds, or until two seconds have passed.
            for (int round = 0; round < 400 && std::chrono::steady_clock::now() < end; ++round) {
                module->addTracker(comingAndGoing);
                // The index round % 3 picks the files. In round 0, comingAndGoing loads cup and
                // kept loads bowl. In round 1 it is bowl and the text file. In round 2 it is the
                // text file and cup.
                module->createDataset(comingAndGoing, files[round % 3], created(comingAndGoing));
                module->createDataset(kept, files[(round + 1) % 3], created(kept));
                kept.setEnabled(round % 2 == 0);
                kept.setExtendedTargets(round % 3 == 0 ? std::set<std::string>{"cup"} : std::set<std::string>{});
                ++typeRequests;
                // The recognition types cycle through 0, 1 and 2.
                kept.changeRecognitionType("cup", static_cast<ovrix::sdk::ObjectTrackerRecognitionType>(round % 3),
                                           [&typeAnswers](CallStatus) { ++typeAnswers; });
                kept.updateAlignmentPose(ovrix::sdk::Matrix4().translate(0.0f, 0.0f, static_cast<float>(round)));
                comingAndGoing.stopExtendedTracking();
                module->removeTracker(comingAndGoing);
            }
            appDone = true;
        });
        std::thread camera([&] {
            // The camera and update threads stop only once appDone is set after the app thread's
            // last round.
            for (long frame = 1; !appDone; ++frame) {
                const ovrix::sdk::CameraFrame plain = cameraSource.frame(frame);
                std::vector<ovrix::sdk::ManagedCameraFrame> frames;
                frames.emplace_back(ovrix::sdk::CameraFrame(
                    plain.getId(), plain.getColorTimestamp(), plain.getColorMetadata(), plain.getColorData(),
                    ovrix::sdk::Matrix4().translate(static_cast<float>(frame % 5), 0.0f, 1.0f)));
                plugin->cameraFramesAvailable(frames);
                copyForLaterReaders(frames);
            }
        });
        std::thread update([&] {
            RecognizedTargetsBucketInternal bucket;
            ovrix::sdk::Matrix4 view;
            while (!appDone) {
                plugin->prepareUpdate();
                plugin->update(bucket);
                // processState gets the view read in the previous pass. The first pass gets a
                // default Matrix4.
                kept.processState(module->getTrackingState(kept), view, {0.0f, ovrix::sdk::CameraPosition::Back});
                view = module->getViewMatrix();
            }
        });
        app.join();
        camera.join();
        update.join();
    });
    // No request is answered twice, but some requests can still be unanswered when the threads
    // end.
    EXPECT_LE(typeAnswers.load(), typeRequests.load());
    // The tracker removed at the end of each round is left with no targets.
    EXPECT_TRUE(module->getTrackingState(comingAndGoing).targetStates.empty());

    // Afterwards a load of the kept tracker still gets its answer.
    std::atomic<bool> finalAnswer{false};
    module->createDataset(kept, files[0], [&finalAnswer](CallStatus status) {
        EXPECT_TRUE(status.success);
        finalAnswer = true;
    });
    RecognizedTargetsBucketInternal bucket;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    // The kept tracker's load is answered through update, so frames are delivered and the plug-in
    // ticked until the answer comes or a minute passes.
    for (long frame = 1; !finalAnswer && std::chrono::steady_clock::now() < deadline; ++frame) {
        std::vector<ovrix::sdk::ManagedCameraFrame> frames{ovrix::sdk::ManagedCameraFrame(lastSource.frame(frame))};
        plugin->cameraFramesAvailable(frames);
        copyForLaterReaders(frames);
        plugin->prepareUpdate();
        plugin->update(bucket);
    }
    EXPECT_TRUE(finalAnswer);
    module->removeTracker(kept);
    plugin.reset();
}

}  // namespace
}  // namespace ovrix::universal_sdk::test
