// The object tracking module over a recording engine: the commands each request sends, the
// outcomes of collection loads, the per-tracker states and the view matrix.
#include "sdk/tracking/modules/PaviskIrObjectTrackingPluginModule.h"

#include "common/camera/CameraFrame.h"
#include "common/camera/ManagedCameraFrame.h"
#include "engine/image_tracking/State.h"
#include "engine/map/MapWriter.h"
#include "engine/service/PaviskIr3dInterface.h"
#include "sdk/runtime/plugins/RecognizedTargetsBucketInternal.h"
#include "sdk/tracking/engine_plugin/PaviskIrGraphicsProcessingPluginModule.h"
#include "sdk/tracking/trackers/ImageTrackerInternal.h"
#include "tests/sdk/support/FrameSource.h"
#include "tests/sdk/tracking/support/EnginePluginParameters.h"
#include "tests/sdk/tracking/support/ObjectModuleFixture.h"
#include "tests/sdk/tracking/support/PoseExpectations.h"
#include "tests/support/Gate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ovrix::universal_sdk::test {
namespace {

using ovrix::sdk::CallStatus;
using ovrix::sdk::Matrix4;
using ovrix::sdk::ObjectTrackerRecognitionType;
using ovrix::sdk::test::expectMatrixNear;
using ObjectModuleTest = ObjectModuleFixture;
using Lines = std::vector<std::string>;

const std::string kObjectDomain = "com.ovrix.computer_vision_interface";

// The module reports the object module's identifier and starts disabled. Adding an image tracker
// leaves it disabled, while adding an object tracker enables it; after that, neither pause nor
// removing that tracker disables it again.
TEST_F(ObjectModuleTest, OnlyObjectTrackersAreTakenAndTheyEnableTheModule) {
    EXPECT_EQ(module->getIdentifier(), "com.ovrix.paviskir_object_tracking_module");
    EXPECT_FALSE(module->isEnabled());
    // The image tracker is offered to the same addTracker as object trackers, yet stopping its
    // extended tracking sends nothing to the engine.
    ImageTrackerInternal image(std::shared_ptr<TargetCollectionResourceInternal>(), nullptr, nullptr);
    module->addTracker(image);
    EXPECT_FALSE(module->isEnabled());
    image.stopExtendedTracking();
    EXPECT_EQ(engine().takeSent(), Lines{}) << "the image tracker got no handlers";
    module->removeTracker(image);

    ObjectTrackerInternal& tracker = addTracker();
    EXPECT_TRUE(module->isEnabled());
    load(tracker, cupFile);
    module->pause();
    EXPECT_TRUE(module->isEnabled());
    module->removeTracker(tracker);
    EXPECT_TRUE(module->isEnabled()) << "the module stays enabled";

    // A second module over the same plug-in, never given a tracker, reports enabled once resume(0)
    // has run.
    PaviskIrObjectTrackingPluginModule resumed(plugin());
    resumed.resume(0);
    EXPECT_TRUE(resumed.isEnabled());
}

// The cases run in array order and build on one another: the extended set and the enabled flag
// left by one case shape the commands of the next. takeSent empties the engine's record after each
// case, so each comparison sees only that request's commands.
TEST_F(ObjectModuleTest, EachRequestSendsItsCommandsInOrder) {
    ObjectTrackerInternal& first = addTracker([](ObjectTrackerConfigurationInternal& settings) {
        settings.setMaximumNumberOfConcurrentlyTrackableTargets(2);
        settings.setTrackerEfficiencyMode(ovrix::sdk::TrackerEfficiencyMode::EnergySaving);
    });
    ObjectTrackerInternal& second = addTracker();
    ObjectTrackerInternal& unloaded = addTracker();
    // The two load ids must differ, otherwise the commands below could not tell the two datasets
    // apart.
    const long a = load(first, cupFile);
    const long b = load(second, bowlFile);
    ASSERT_NE(a, b);
    const std::string A = std::to_string(a);
    const std::string B = std::to_string(b);
    const Matrix4 pose = Matrix4().rotateY(20.0f).translate(1.0f, 2.0f, 3.0f);

    struct Case {
        const char* name;
        std::function<void()> request;
        Lines sent;
    };
    // Worked examples: first, with a maximum of 2 and EnergySaving, sends "set-max A 2" and
    // "low-power on". Second keeps the defaults and sends "set-max B 1" and "low-power off".
    // Extended targets go out sorted, so {lid, cup} sends cup before lid. Replacing the set
    // switches every old target off before switching the new ones on, so lid goes off and then on
    // again. Re-enabling resends the current extended set between set-max and low-power.
    const Case cases[] = {
        {"enable", [&] { module->changeDatasetState(first, true); },
         {"set-max " + A + " 2", "low-power on", "activate " + A}},
        {"enable with the default efficiency", [&] { module->changeDatasetState(second, true); },
         {"set-max " + B + " 1", "low-power off", "activate " + B}},
        {"extended {cup, lid}", [&] { first.setExtendedTargets({"lid", "cup"}); },
         {"properties " + A + " cup on 1", "properties " + A + " lid on 1"}},
        {"extended {cup, lid} -> {lid, rim}", [&] { first.setExtendedTargets({"rim", "lid"}); },
         {"properties " + A + " cup off 1", "properties " + A + " lid off 1", "properties " + A + " lid on 1",
          "properties " + A + " rim on 1"}},
        {"disable", [&] { module->changeDatasetState(first, false); }, {"deactivate " + A, "reset"}},
        {"enabling again switches the current extended set on", [&] { module->changeDatasetState(first, true); },
         {"set-max " + A + " 2", "properties " + A + " lid on 1", "properties " + A + " rim on 1", "low-power on",
          "activate " + A}},
        {"recognition type 0", [&] { module->changeRecognitionType(first, "cup", ObjectTrackerRecognitionType::Alignment, nullptr); },
         {"properties " + A + " cup off 0"}},
        {"recognition type 2 goes as 1",
         [&] { module->changeRecognitionType(first, "cup", static_cast<ObjectTrackerRecognitionType>(2), nullptr); },
         {"properties " + A + " cup off 1"}},
        {"stop extended tracking from one tracker", [&] { second.stopExtendedTracking(); },
         {"stop-extended " + A, "stop-extended " + B}},
        {"alignment pose", [&] { first.updateAlignmentPose(pose); }, {"alignment-pose"}},
        {"a tracker without a dataset", [&] {
             // A tracker that never loaded a dataset can be enabled, disabled and destroyed
             // without any command reaching the engine.
             module->changeDatasetState(unloaded, true);
             module->changeDatasetState(unloaded, false);
             module->destroyDataset(unloaded);
         }, {}},
        {"destroy", [&] { module->destroyDataset(second); }, {"destroy-dataset " + B}},
        {"destroy again", [&] { module->destroyDataset(second); }, {}},
    };
    // Recognition type 0 is sent as "0" and type 2 as "1". Cup shows "off" because by then it is
    // no longer in the extended set. One tracker's stopExtendedTracking sends stop-extended for
    // both loaded datasets. The second destroy of the same tracker sends nothing.
    for (const Case& c : cases) {
        c.request();
        EXPECT_EQ(engine().takeSent(), c.sent) << c.name;
    }
    // The "alignment-pose" line carries no matrix, so the engine's recorded pose is compared
    // exactly, with a tolerance of 0. An empty log shows that none of these requests reported
    // anything to the observer.
    expectMatrixNear(engine().lastAlignmentPose(), pose, 0.0f);
    EXPECT_EQ(log.take(), Lines{});
}

TEST_F(ObjectModuleTest, RecognitionTypeAnswersComeFromTheUpdateAfterTheCommandRan) {
    ObjectTrackerInternal& tracker = addTracker();
    ObjectTrackerInternal& unloaded = addTracker();
    load(tracker, cupFile);

    // With no dataset, the request fails at once with 1007, before any update, and no command is
    // queued.
    module->changeRecognitionType(unloaded, "cup", ObjectTrackerRecognitionType::Relocalization, completion("none"));
    EXPECT_EQ(log.take(), Lines{"none failed 1007 " + kObjectDomain +
                                " 'Unable to find the dataset for the selected object tracker'"});
    EXPECT_EQ(engine().takeSent(), Lines{});

    // answer picks the engine's result for each command line: any command naming the target lid
    // fails, and the rest succeed.
    engine().answer = [](const std::string& line) {
        return line.find(" lid ") != std::string::npos ? keldra::ReturnStatus::failure("no target lid")
                                                       : keldra::ReturnStatus::ok();
    };
    module->changeRecognitionType(tracker, "cup", ObjectTrackerRecognitionType::Alignment, completion("cup"));
    module->changeRecognitionType(tracker, "lid", ObjectTrackerRecognitionType::Alignment, completion("lid"));
    // Only after processSync has run the commands does the next update hand out their answers, and
    // they come in request order. The lid failure is reported as 1006 with the module's own
    // message.
    module->update();
    EXPECT_EQ(log.take(), Lines{}) << "the commands have not run";
    engine().processSync();
    EXPECT_EQ(log.take(), Lines{}) << "nothing is answered inside the engine's step";
    module->update();
    EXPECT_EQ(log.take(), (Lines{"cup ok", "lid failed 1006 " + kObjectDomain +
                                               " 'Unable to change the recognition type for the target lid'"}));
}

TEST_F(ObjectModuleTest, ALoadSucceedsOnceTheEngineHasSetTheDatasetAndAReloadKeepsTheId) {
    ObjectTrackerInternal& tracker = addTracker();
    // The set-dataset commands below carry before, the tracker's id. The plug-in's dataset counter
    // reads before + 2 once the load and the reload are done.
    const long before = plugin().getDatasetId();
    module->createDataset(tracker, cupFile, completion("cup"));
    // The load runs away from the test thread, so the test waits until set-dataset has reached the
    // engine before it reads the sent commands.
    ASSERT_TRUE(engine().waitForSent("set-dataset"));
    EXPECT_EQ(engine().takeSent(), Lines{"set-dataset " + std::to_string(before)});
    module->update();
    // While set-dataset is only queued and not yet processed, an update has no answer to give.
    EXPECT_EQ(log.take(), Lines{}) << "queued is not set";
    engine().processSync();
    module->update();
    EXPECT_EQ(log.take(), Lines{"cup ok"});

    // A reload draws an id, keeps the tracker's, and frees it for the new dataset first.
    module->createDataset(tracker, bowlFile, completion("bowl"));
    ASSERT_TRUE(engine().waitForSent("set-dataset"));
    // The old dataset is destroyed before set-dataset reuses its id, so the id is free when the
    // new dataset takes it.
    EXPECT_EQ(engine().takeSent(),
              (Lines{"destroy-dataset " + std::to_string(before), "set-dataset " + std::to_string(before)}));
    EXPECT_EQ(plugin().getDatasetId(), before + 2);
    // With every command failing, the answer keeps the module's 1002 message and nests the
    // engine's message under it with the same code.
    engine().answer = [](const std::string&) { return keldra::ReturnStatus::failure("the engine says no"); };
    engine().processSync();
    module->update();
    EXPECT_EQ(log.take(), Lines{"bowl failed 1002 " + kObjectDomain +
                                " 'Unable to create dataset from given target collection resource '" + bowlFile +
                                "'.' over 1002 " + kObjectDomain + " 'the engine says no'"});
}

TEST_F(ObjectModuleTest, AFileTheLoaderRefusesFailsOverTheLoadersErrorAndDrawsNoId) {
    ObjectTrackerInternal& tracker = addTracker();
    const long before = plugin().getDatasetId();
    module->createDataset(tracker, textFile, completion("notes"));
    // A refused file is still answered through update, so the test ticks until the log holds an
    // answer.
    ASSERT_TRUE(updateUntil([this] { return !log.events().empty(); }));
    const Lines answers = log.take();
    ASSERT_EQ(answers.size(), 1u);
    const std::string expected = "notes failed 1002 " + kObjectDomain +
                                 " 'Unable to create dataset from given target collection resource '" + textFile +
                                 "'.' over ";
    // The loader's own message is not fixed by the test. Only the module's prefix and the loader's
    // domain after it are checked.
    EXPECT_EQ(answers[0].compare(0, expected.size(), expected), 0) << answers[0];
    EXPECT_NE(answers[0].find(kObjectDomain, expected.size()), std::string::npos) << answers[0];
    EXPECT_EQ(engine().takeSent(), Lines{});
    // The refused file drew no dataset id. The following recognition-type request therefore fails
    // at once, with no update needed.
    EXPECT_EQ(plugin().getDatasetId(), before);
    module->changeRecognitionType(tracker, "cup", ObjectTrackerRecognitionType::Alignment, completion("type"));
    EXPECT_EQ(log.take().size(), 1u) << "still no dataset";
}

TEST_F(ObjectModuleTest, AHybridCollectionNeedsAGraphicsModuleThatIsImplemented) {
    const keldra::test::StoredEdgeModels edgeModels;
    const std::string hybridFile = dir.file("hybrid.oxo");
    const auto collection = keldra::test::collectionOf({"cup"}, 30, 3);
    auto edges = std::make_shared<keldra::test::StoredEdgeModel>();
    // Giving the first map an edge model makes the saved collection a hybrid one, as the answer
    // below names it.
    edges->edgePoints = 5;
    keldra::MapWriter(collection->getMapForIndex(0)).get().setEdgeModel(edges);
    keldra::test::saved(collection, hybridFile);
    // Edge models are read by the full edition only.
    module->setSDKEdition(static_cast<ovrix::sdk::SDKEdition>(1));
    ObjectTrackerInternal& tracker = addTracker();
    const long before = plugin().getDatasetId();

    // Without a graphics module, the hybrid load fails with 1002, sends nothing and draws no id.
    ASSERT_EQ(plugin().getGraphicsProcessingPluginModule(), nullptr);
    module->createDataset(tracker, hybridFile, completion("hybrid"));
    ASSERT_TRUE(updateUntil([this] { return !log.events().empty(); }));
    EXPECT_EQ(log.take(), Lines{"hybrid failed 1002 " + kObjectDomain +
                                " 'The given target collection resource contains a hybrid map. Hybrid maps are not "
                                "currently supported on the rendering API you've chosen.'"});
    EXPECT_EQ(engine().takeSent(), Lines{});
    EXPECT_EQ(plugin().getDatasetId(), before);

    // After initializeRenderingAPI(None) the plug-in has a graphics module that reports itself
    // implemented. The same file then loads, and set-dataset still carries before.
    plugin().initializeRenderingAPI(ovrix::sdk::RenderingAPI::None);
    ASSERT_TRUE(plugin().getGraphicsProcessingPluginModule()->isImplemented());
    module->createDataset(tracker, hybridFile, completion("hybrid"));
    ASSERT_TRUE(engine().waitForSent("set-dataset"));
    EXPECT_EQ(engine().takeSent(), Lines{"set-dataset " + std::to_string(before)});
}

TEST_F(ObjectModuleTest, ACollectionOfARemovedTrackerIsDropped) {
    ObjectTrackerInternal& tracker = addTracker();
    const long before = plugin().getDatasetId();
    // The load stops where it asks for the command factory, until the tracker is gone.
    const std::thread::id testThread = std::this_thread::get_id();
    // reached is opened by the loading thread when it gets to the command factory; release holds
    // that thread there until the tracker has been removed.
    ovrix::test::Gate reached;
    ovrix::test::Gate release;
    engine().onGetCommandFactory = [&] {
        // Only threads other than the test thread are held, so calls made by the test thread
        // itself pass straight through.
        if (std::this_thread::get_id() != testThread) {
            reached.open();
            release.wait();
        }
    };
    // The completion holds the only remaining reference to token once the test resets its own.
    // watch therefore expires only when the loader's thread lets the completion go.
    auto token = std::make_shared<int>(0);
    const std::weak_ptr<int> watch = token;
    module->createDataset(tracker, cupFile, [this, token](CallStatus) { log.add("answered"); });
    token.reset();
    reached.wait();
    module->removeTracker(tracker);
    release.open();
    // The loader's thread lets its callbacks go when it ends.
    ASSERT_TRUE(updateUntil([&watch] { return watch.expired(); }));
    // Ticking on both sides of processSync shows that nothing was sent, nothing was answered and
    // no id was drawn.
    module->update();
    engine().processSync();
    module->update();
    EXPECT_EQ(engine().takeSent(), Lines{});
    EXPECT_EQ(log.take(), Lines{});
    EXPECT_EQ(plugin().getDatasetId(), before);
}

TEST_F(ObjectModuleTest, RemovingATrackerDestroysItsDatasetAndDropsItsAnswersAndHandler) {
    ObjectTrackerInternal& tracker = addTracker();
    ObjectTrackerInternal& other = addTracker();
    const std::string id = std::to_string(load(tracker, cupFile));
    // processSync has run the recognition-type command, so its answer waits for an update.
    // takeSent clears the earlier lines.
    module->changeDatasetState(tracker, true);
    module->changeRecognitionType(tracker, "cup", ObjectTrackerRecognitionType::Alignment, completion("cup"));
    engine().processSync();
    engine().takeSent();

    module->removeTracker(tracker);
    // Removing an enabled tracker sends deactivate, then reset, then the destroy of its dataset,
    // in that order.
    EXPECT_EQ(engine().takeSent(), (Lines{"deactivate " + id, "reset", "destroy-dataset " + id}));
    module->update();
    EXPECT_EQ(log.take(), Lines{}) << "the removed tracker's answer is dropped";
    // After removal, the tracker's own calls send nothing. The other tracker's
    // stopExtendedTracking no longer names the removed dataset either.
    tracker.setExtendedTargets({"cup"});
    tracker.stopExtendedTracking();
    other.stopExtendedTracking();
    EXPECT_EQ(engine().takeSent(), Lines{}) << "nothing of the removed tracker is left";
}

TEST_F(ObjectModuleTest, EachTrackerReadsTheObjectsOfItsOwnDataset) {
    ObjectTrackerInternal& first = addTracker();
    ObjectTrackerInternal& second = addTracker();
    ObjectTrackerInternal& unloaded = addTracker();
    const long a = load(first, cupFile);
    const long b = load(second, bowlFile);
    // The state holds targets for datasets a and b, plus dataset 99, which no tracker owns.
    keldra::State state;
    state.id = 7;
    state.timestamp = 7000;
    state.targets[a]["cup"] = ovrix::sdk::test::engineTarget("cup");
    // The lid target, built with false as its last argument, is still listed among the first
    // tracker's targets.
    state.targets[a]["lid"] = ovrix::sdk::test::engineTarget("lid", Matrix4(), false);
    state.targets[b]["bowl"] = ovrix::sdk::test::engineTarget("bowl");
    state.targets[99]["other"] = ovrix::sdk::test::engineTarget("other");
    module->PaviskIr_onUpdate(state);

    const auto names = [](const ObjectState& objects) {
        Lines seen;
        for (const ObjectTargetState& target : objects.targetStates) {
            seen.push_back(std::to_string(target.datasetId) + " " + target.name);
        }
        return seen;
    };
    const ObjectState ofFirst = module->getTrackingState(first);
    EXPECT_EQ(ofFirst.frameId, 7);
    EXPECT_EQ(ofFirst.timestamp.timestamp, 7000);
    EXPECT_EQ(names(ofFirst), (Lines{std::to_string(a) + " cup", std::to_string(a) + " lid"}));
    EXPECT_EQ(names(module->getTrackingState(second)), Lines{std::to_string(b) + " bowl"});
    // A tracker without a dataset gets frameId -1 and no targets.
    const ObjectState none = module->getTrackingState(unloaded);
    EXPECT_EQ(none.frameId, -1);
    EXPECT_TRUE(none.targetStates.empty());

    // Disabling one tracker empties the state for all until the next engine state.
    module->changeDatasetState(first, false);
    // Until the next engine state arrives, the untouched second tracker reads frameId -1 and an
    // empty list.
    EXPECT_TRUE(module->getTrackingState(second).targetStates.empty());
    EXPECT_EQ(module->getTrackingState(second).frameId, -1);
    module->PaviskIr_onUpdate(state);
    EXPECT_EQ(names(module->getTrackingState(second)), Lines{std::to_string(b) + " bowl"});
}

TEST_F(ObjectModuleTest, TheViewMatrixIsTheInverseOfTheLatestPosedFrame) {
    ovrix::test::FrameSource source(8, 8);
    const auto frames = [&source](long id, const Matrix4* pose) {
        const ovrix::sdk::CameraFrame plain = source.frame(id);
        std::vector<ovrix::sdk::ManagedCameraFrame> delivered;
        if (pose != nullptr) {
            delivered.emplace_back(ovrix::sdk::CameraFrame(plain.getId(), plain.getColorTimestamp(),
                                                           plain.getColorMetadata(), plain.getColorData(), *pose));
        } else {
            delivered.emplace_back(plain);
        }
        return delivered;
    };
    // Before any posed frame arrives, the view is the identity matrix.
    expectMatrixNear(module->getViewMatrix(), Matrix4(), 0.0f);
    const Matrix4 pose = Matrix4().rotateX(30.0f).translate(1.0f, -2.0f, 0.5f);
    std::vector<ovrix::sdk::ManagedCameraFrame> posed = frames(1, &pose);
    module->cameraFramesAvailable(posed);
    // The view times the pose is close to the identity, so the view holds the pose's inverse.
    expectMatrixNear(module->getViewMatrix() * pose, Matrix4(), 1e-5f);

    // A frame without a pose, and an empty delivery, both leave the view as it was.
    std::vector<ovrix::sdk::ManagedCameraFrame> unposed = frames(2, nullptr);
    module->cameraFramesAvailable(unposed);
    expectMatrixNear(module->getViewMatrix() * pose, Matrix4(), 1e-5f);
    std::vector<ovrix::sdk::ManagedCameraFrame> empty;
    module->cameraFramesAvailable(empty);
    expectMatrixNear(module->getViewMatrix() * pose, Matrix4(), 1e-5f);

    // Zeroing element 0 of the identity gives diag(0, 1, 1, 1), whose determinant is 0. This pose
    // has no inverse, and the view falls back to exactly the identity.
    Matrix4 singular;
    singular[0] = 0.0f;
    std::vector<ovrix::sdk::ManagedCameraFrame> flat = frames(3, &singular);
    module->cameraFramesAvailable(flat);
    expectMatrixNear(module->getViewMatrix(), Matrix4(), 0.0f);
}

// The plug-in makes the module with its object maker and runs it over the engine it makes.
TEST(ObjectModuleWithTheEngine, ACompletionThatChangesARecognitionTypeGetsItsOwnAnswer) {
    ovrix::test::TempDir dir;
    const std::string cupFile = dir.file("cup.oxo");
    keldra::test::saved(keldra::test::collectionOf({"cup"}, 30, 1), cupFile);
    PaviskIrObjectTrackingPluginModule* module = nullptr;
    PaviskIrPlugin::ModuleMakers makers;
    // The maker keeps a pointer to the module it builds, so the test can reach the module that the
    // plug-in owns.
    makers.object = [&module](PaviskIrPlugin& owner) {
        auto made = std::make_unique<PaviskIrObjectTrackingPluginModule>(owner);
        module = made.get();
        return made;
    };
    EnginePluginParameters parameters;
    // The engine reads a frame's pixels after its delivery: the source outlives the plug-in.
    ovrix::test::FrameSource source(640, 480);
    PaviskIrPlugin plugin(makers, keldra::PaviskIr3dInterface::createPaviskIr3dService(true));
    plugin.initialize("", parameters.collection);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(plugin.getObjectTrackingPluginModule(), module);

    TrackerEventLog log;
    ObjectTrackerInternal tracker(nullptr, nullptr, std::make_shared<RecordingObjectTrackerObserver>(log));
    module->addTracker(tracker);
    const auto outcome = [](const CallStatus& status) {
        return status.success ? std::string("ok") : std::to_string(status.error.getCode());
    };
    // The completion starts a second request from within the load's answer, and that request must
    // still get its own answer.
    module->createDataset(tracker, cupFile, [&](CallStatus status) {
        log.add("loaded " + outcome(status));
        module->changeRecognitionType(tracker, "cup", ObjectTrackerRecognitionType::Alignment,
                                      [&](CallStatus changed) { log.add("changed " + outcome(changed)); });
    });
    RecognizedTargetsBucketInternal bucket;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    // Each round delivers a frame and ticks the plug-in, until both answers are logged or a minute
    // has passed.
    for (long frame = 1; log.events().size() < 2 && std::chrono::steady_clock::now() < deadline; ++frame) {
        std::vector<ovrix::sdk::ManagedCameraFrame> frames{ovrix::sdk::ManagedCameraFrame(source.frame(frame))};
        plugin.cameraFramesAvailable(frames);
        copyForLaterReaders(frames);
        plugin.prepareUpdate();
        plugin.update(bucket);
    }
    EXPECT_EQ(log.take(), (Lines{"loaded ok", "changed ok"}));
    module->removeTracker(tracker);
}

}  // namespace
}  // namespace ovrix::universal_sdk::test
