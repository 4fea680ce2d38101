/*
 * Tests how commands made by the factory reach the service through CommandScene. A command built
 * by a create operation does nothing until it is sent. Sent commands wait in the service until a
 * processSync that runs after a camera frame has given it a size, and then each runs once, in
 * sending order, and reports a ReturnStatus to its completion. A table runs every create operation
 * that has a default completion against a fresh scene and checks its effect. A last test checks
 * that turning extended tracking off resets the tracker it stops.
 */
#include "engine/commands/PvCommandFactory.h"

#include "engine/foundation/Image.h"
#include "engine/map/DatasetProperties.h"
#include "engine/service/PaviskIr3dInterface.h"
#include "engine/service/RecognizerService.h"
#include "tests/engine/commands/support/CommandScene.h"
#include "tests/engine/service/support/ServiceScene.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

namespace keldra {
namespace {

using test::CommandScene;

TEST(CommandFramework, TheServiceMadeForTheSdkComesWithItsFactory) {
    const std::unique_ptr<PaviskIr3dInterface> service = PaviskIr3dInterface::createPaviskIr3dService(true);
    // The factory is reached through getCommandFactory's base pointer, so the cast checks its
    // concrete type.
    EXPECT_NE(dynamic_cast<PvCommandFactory*>(service->getCommandFactory()), nullptr);
}

TEST(CommandFramework, ACommandDestroyedUnsentCallsNothingAndReleasesItsArguments) {
    CommandScene scene;
    auto dataset = test::posterDataset();
    int calls = 0;
    {
        const std::unique_ptr<PvBaseCommand> command =
            scene.factory().createSetDatasetCommand(1, dataset, [&calls](ReturnStatus) { ++calls; });
        // The test's own reference plus the one the command holds.
        EXPECT_EQ(dataset.use_count(), 2);
    }
    EXPECT_EQ(calls, 0);
    // Destroying the unsent command drops its reference, and neither dataset 1 nor a track mode
    // for it was registered.
    EXPECT_EQ(dataset.use_count(), 1);
    EXPECT_EQ(scene.datasets().getDatasetForId(1), nullptr);
    EXPECT_FALSE(scene.trackMode(1).has_value());
}

TEST(CommandFramework, CommandsSentBeforeTheFirstSizedFrameRunAtTheNextStepInSendingOrder) {
    CommandScene scene;
    std::vector<std::string> completions;
    scene.service.sendCommand(scene.factory().createSetDatasetCommand(
        1, test::posterDataset(),
        [&completions](ReturnStatus status) { completions.push_back("set " + std::to_string(status.success)); }));
    scene.service.sendCommand(scene.factory().createActivateDatasetCommand(1, [&completions](ReturnStatus status) {
        completions.push_back("activate " + std::to_string(status.success));
    }));

    // No frame has arrived yet, so this step must leave both queued commands waiting.
    scene.service.processSync();
    EXPECT_TRUE(completions.empty()) << "ran before the service knew a frame size";

    // A 64 by 48 grey image built without pixel data.
    std::vector<ovrix::sdk::ManagedCameraFrame> frames{
        test::greyFrame(Image<unsigned char>(64, 48, nullptr, FrameColorSpace::Grey), 64)};
    // Gives the service its first frame size, after which the next processSync runs the queued
    // commands.
    scene.service.newCameraFramesAvailable(frames);
    scene.service.processSync();
    // std::to_string of a true success prints 1, so each entry records which command finished and
    // that it succeeded, in sending order.
    EXPECT_EQ(completions, (std::vector<std::string>{"set 1", "activate 1"}));
    EXPECT_EQ(scene.datasets().getActiveDatasets().count(1), 1u);

    scene.service.processSync();
    // A third step with the queue drained must add nothing.
    EXPECT_EQ(completions.size(), 2u) << "a command ran twice";
}

// Each create operation with a default completion, called with its leading arguments only, makes
// a command that does its work when executed.
TEST(CommandFramework, OperationsWithADefaultCompletionNeedNone) {
    // prepare sets up the scene, make builds the command from its leading arguments only, and done
    // checks the effect after it runs.
    struct Case {
        const char* operation;
        std::function<void(CommandScene&)> prepare;
        std::function<std::unique_ptr<PvBaseCommand>(PvBaseCommandFactory&)> make;
        std::function<bool(CommandScene&)> done;
    };
    const auto nothing = [](CommandScene&) {};
    // held and active differ only in imageDataset's second argument; held readies the activate,
    // change-properties and maximum-targets cases, active the deactivate and destroy cases.
    const auto held = [](CommandScene& scene) { scene.imageDataset(1, false); };
    const auto active = [](CommandScene& scene) { scene.imageDataset(1); };
    // Built once and copied into the change-properties case, whose check expects dataset 1's
    // "poster" target to be extended afterwards.
    const DatasetProperties extended = test::request("*", true);
    const std::vector<Case> cases = {
        {"set dataset", nothing,
         [](PvBaseCommandFactory& f) { return f.createSetDatasetCommand(1, test::posterDataset()); },
         [](CommandScene& scene) { return scene.datasets().getDatasetForId(1) != nullptr; }},
        {"activate dataset", held, [](PvBaseCommandFactory& f) { return f.createActivateDatasetCommand(1); },
         [](CommandScene& scene) { return scene.datasets().getActiveDatasets().count(1) == 1; }},
        {"deactivate dataset", active, [](PvBaseCommandFactory& f) { return f.createDeactivateDatasetCommand(1); },
         [](CommandScene& scene) { return scene.datasets().getActiveDatasets().empty(); }},
        {"destroy dataset", active, [](PvBaseCommandFactory& f) { return f.createDestroyDatasetCommand(1); },
         [](CommandScene& scene) { return scene.datasets().getDatasetForId(1) == nullptr; }},
        {"stop extended tracking", [](CommandScene& scene) { scene.addTracker("a", 1, true); },
         [](PvBaseCommandFactory& f) { return f.createStopExtendedTrackingCommand(1); },
         [](CommandScene& scene) { return scene.trackerNames().empty(); }},
        {"set low power mode", nothing, [](PvBaseCommandFactory& f) { return f.createSetLowPowerModeCommand(true); },
         [](CommandScene& scene) { return scene.service.status.lowPower.load(); }},
        {"change dataset properties", held,
         [extended](PvBaseCommandFactory& f) { return f.createChangeDatasetPropertiesForTargetCommand(1, extended); },
         [](CommandScene& scene) { return scene.datasets().isDatasetExtended(1, "poster"); }},
        {"set maximum number of targets", held,
         [](PvBaseCommandFactory& f) { return f.createSetMaxNumberOfTargetsCommand(1, 4); },
         [](CommandScene& scene) { return scene.datasets().getDatasetForId(1)->maxNumberOfTargets.load() == 4; }},
        {"reset", [](CommandScene& scene) { scene.addTracker("a", 1); },
         [](PvBaseCommandFactory& f) { return f.createResetCommand(); },
         [](CommandScene& scene) { return scene.trackerNames().empty(); }},
        {"set instant tracking plane orientation", nothing,
         [](PvBaseCommandFactory& f) { return f.createSetInstantTrackingPlaneOrientationCommand(30.0); },
         [](CommandScene& scene) { return scene.service.status.planeOrientation.load() == 30.0f; }},
        {"update orientation", [](CommandScene& scene) { scene.addTracker("a", 1); },
         [](PvBaseCommandFactory& f) {
             // make_unique<float[]> zero-fills all 16 values; only the first is set, and ownership
             // of the array moves into the command.
             auto matrix = std::make_unique<float[]>(16);
             matrix[0] = 1.0f;
             return f.createUpdateOrientationCommand(std::move(matrix));
         },
         [](CommandScene& scene) { return scene.journal.taken() == std::vector<std::string>{"a orientation"}; }},
        {"update alignment pose", nothing,
         [](PvBaseCommandFactory& f) {
             // Only the x translation changes, which the check reads back as 2.
             ovrix::sdk::Matrix4 moved;
             moved(0, 3) = 2.0f;
             return f.createUpdateAlignmentPoseCommand(moved);
         },
         [](CommandScene& scene) {
             // Read while holding alignmentPoseLock in shared mode.
             std::shared_lock<std::shared_mutex> lock(scene.service.alignmentPoseLock);
             return scene.service.alignmentPose.get_translation()[0] == 2.0f;
         }},
        {"set HD recognition", nothing, [](PvBaseCommandFactory& f) { return f.createSetHDRecognitionCommand(false); },
         [](CommandScene& scene) { return !scene.service.recognizerService->hdRecognition.load(); }},
        {"set plane filter", nothing,
         [](PvBaseCommandFactory& f) { return f.createSetPlaneFilterCommand(PlaneTypeVertical); },
         [](CommandScene& scene) { return scene.reconstruction->filter == PlaneTypeVertical; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        // A fresh scene per case, built with a ScriptedReconstruction so the plane filter case can
        // read the filter it received; no case sees another's state.
        CommandScene scene(std::make_shared<test::ScriptedReconstruction>());
        c.prepare(scene);
        // run executes the command, and done then checks its effect with no completion ever
        // passed.
        scene.run(c.make(scene.factory()));
        EXPECT_TRUE(c.done(scene));
    }
}

TEST(CommandFramework, ChangingPropertiesThatStopsExtendedTrackingReturnsWhenExecutedAtOnce) {
    CommandScene scene;
    scene.imageDataset(1);
    DatasetProperties properties = test::request("*", true);
    // Asserted because the rest of the test needs dataset 1 extended before the tracker is added.
    ASSERT_TRUE(scene
                    .status([&](auto done) {
                        return scene.factory().createChangeDatasetPropertiesForTargetCommand(1, properties, done);
                    })
                    .success);
    // A tracker on the extended target, the one that switching extended off must stop.
    scene.addTracker("poster_0", 1, true);

    // The same request with extended off, so executing it stops extended tracking for dataset 1.
    properties.extended = false;
    const ReturnStatus status = scene.status(
        [&](auto done) { return scene.factory().createChangeDatasetPropertiesForTargetCommand(1, properties, done); });
    EXPECT_TRUE(status.success) << status.message;
    EXPECT_TRUE(scene.trackerNames().empty());
    // The journal holds exactly one entry: the tracker was reset as it was removed.
    EXPECT_EQ(scene.journal.taken(), std::vector<std::string>{"poster_0 reset"});
}

}  // namespace
}  // namespace keldra
