// The image tracking module between image trackers and a recording engine: taking trackers,
// collection files and cloud targets becoming datasets, the commands of activation and
// deactivation, frames, and the per-frame image state each tracker reads its share of.
#include "sdk/tracking/modules/PaviskIrImageTrackingPluginModule.h"

#include "common/files/FileManager.h"
#include "sdk/tracking/cloud/TargetInformationsInternal.h"
#include "tests/engine/support/PythonZip.h"
#include "tests/sdk/tracking/modules/PaviskIrImageTrackingPluginModuleFixture.h"
#include "tests/sdk/tracking/support/ScriptedCoordination.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace ovrix::universal_sdk::test::image_module {
namespace {

using ovrix::sdk::ImageRecognitionRangeExtension;
using ovrix::sdk::Matrix4;
using ovrix::sdk::Rectangle;
using ovrix::sdk::Size;
using ovrix::sdk::TargetInformations;
using ovrix::sdk::TrackerEfficiencyMode;
using Events = std::vector<std::string>;
using Sent = std::vector<std::string>;

// Expected log prefix for a dataset failure: an image tracker error with code 6002 over a computer
// vision interface cause with code 1001. It ends after the cause's domain, so each caller appends
// the cause's own quoted message.
const std::string kExtractionFailed =
    "failed 6002 com.ovrix.image_tracker 'The associated image target collection failed extraction' over 1001 "
    "com.ovrix.computer_vision_interface ";

// Expected log line for a collection that cannot become a dataset: the prefix, then a message
// quoting the resource's local file path, so it matches only the resource under test.
std::string collectionFailure(const std::string& path) {
    return kExtractionFailed + "'Unable to create dataset from given target collection resource '" + path + "'.'";
}

// Keeps the last error whole, causes included.
class ErrorKeepingObserver : public RecordingImageTrackerObserver {
public:
    using RecordingImageTrackerObserver::RecordingImageTrackerObserver;
    // Passes the error on first, so the log still gets its line, then keeps a copy so a test can
    // walk getUnderlyingError() down to the engine's cause.
    void failedLoadingTargets(const ovrix::sdk::Error& error) override {
        RecordingImageTrackerObserver::failedLoadingTargets(error);
        last = error;
    }
    // Default-constructed until the first failure; read only after a failure has been logged.
    ovrix::sdk::Error last;
};

// A target's name and area, as a tracker reads them from the module.
struct Seen {
    std::string name;
    Rectangle<int> area;
    // Compares the name and all four area fields, so EXPECT_EQ on vectors of Seen checks every
    // target's box exactly and in order.
    bool operator==(const Seen& other) const {
        return name == other.name && area.x == other.area.x && area.y == other.area.y &&
               area.width == other.area.width && area.height == other.area.height;
    }
};
// Prints "A (1, 2, 3, 4)", so a failing comparison shows names and boxes.
std::ostream& operator<<(std::ostream& out, const Seen& seen) {
    return out << seen.name << " (" << seen.area.x << ", " << seen.area.y << ", " << seen.area.width << ", "
               << seen.area.height << ")";
}

// Copies the matrix's 16 floats, so two matrices compare element by element with EXPECT_EQ.
std::vector<float> elements(const Matrix4& matrix) {
    return std::vector<float>(matrix.get(), matrix.get() + 16);
}

// Keeps only the name and camera-frame area of each target, in the order of targetStates.
std::vector<Seen> seen(const ImageState& state) {
    std::vector<Seen> targets;
    for (const ImageTargetState& target : state.targetStates) {
        targets.push_back({target.name, target.targetAreaInCameraFrame});
    }
    return targets;
}

// Adds helpers to the module fixture: trackers with a chosen recognition range, frame delivery
// through the plug-in, and cloud recognitions.
class ImageTrackingModuleTest : public PaviskIrImageTrackingPluginModuleFixture {
protected:
    // Every trigger on, so the range is the only setting that differs between trackers made here.
    std::shared_ptr<ImageTrackerConfigurationInternal> settings(ImageRecognitionRangeExtension range) {
        return std::make_shared<ImageTrackerConfigurationInternal>(
            ovrix::sdk::Enabled::On, ovrix::sdk::OnLoadedTriggerState::On, ovrix::sdk::OnErrorTriggerState::On,
            ovrix::sdk::OnDisabledTriggerState::On, range, false);
    }

    // A tracker without a source: it asks the module for nothing on its own.
    std::unique_ptr<ImageTrackerInternal> sourcelessTracker(
        ImageRecognitionRangeExtension range = ImageRecognitionRangeExtension::On) {
        // A null resource: the module takes the tracker but sets no dataset. This suits tests that
        // watch only the module's own choices, such as HD recognition or the view matrix.
        auto tracker =
            std::make_unique<ImageTrackerInternal>(std::shared_ptr<TargetCollectionResourceInternal>(), settings(range), observer);
        imageModule->addTracker(*tracker);
        return tracker;
    }

    // One back-camera grayscale frame of `size`, with fixed ids. Only a posed call carries a pose.
    // It goes through the plug-in, which hands it to the module.
    void deliverFrame(Size<int> size, const Matrix4* pose = nullptr) {
        const ovrix::sdk::ColorCameraFrameMetadata metadata(60.0f, size, ovrix::sdk::CameraPosition::Back,
                                                             ovrix::sdk::ColorSpace::Grayscale, 1000000000);
        const ovrix::sdk::CameraFrame frame = pose != nullptr ? ovrix::sdk::CameraFrame(7, 7000, metadata, {}, *pose)
                                                              : ovrix::sdk::CameraFrame(7, 7000, metadata, {});
        std::vector<ovrix::sdk::ManagedCameraFrame> frames{ovrix::sdk::ManagedCameraFrame(frame)};
        plugin->cameraFramesAvailable(frames);
    }

    // The cloud service tells the tracker of a recognized target, as its network thread does.
    static void recognize(ImageTrackerInternal& tracker, CloudRecognitionServiceInternal& service,
                          const std::string& name, const std::string& bytes, int height = 120) {
        // Called on the test thread, so the module's commands and the tracker's reports are
        // visible as soon as this returns.
        std::stringstream image(bytes);
        CloudRecognitionData data(image, name, height, "{}");
        tracker.cloudRecognitionServiceReceivedTrackingData(service, data);
    }
    // A seeded 320 x 240 picture as bytes, used as a cloud target's image.
    static std::string picture(std::uint32_t seed) {
        return keldra::test::asString(keldra::test::squaresPicture(320, 240, seed));
    }
};

// The module starts disabled and makes no directory. It ignores trackers that are not image
// trackers, turns on with the first image tracker, and stays on after one goes.
TEST_F(ImageTrackingModuleTest, TakesImageTrackersOnlyAndStaysEnabledWhenTheyGo) {
    EXPECT_FALSE(imageModule->isEnabled());
    EXPECT_EQ(imageModule->getIdentifier(), "com.ovrix.paviskir_image_tracking_module");
    EXPECT_EQ(ovrix::common_code::FileManager::directoryExists(_dir.path() + "/paviskir_image_tracking/"), 0);

    // Carries the module's own identifier and is still ignored, so the module goes by the
    // tracker's type.
    ovrix::sdk::test::ScriptedTracker other("com.ovrix.paviskir_image_tracking_module");
    imageModule->addTracker(other);
    imageModule->removeTracker(other);
    EXPECT_FALSE(imageModule->isEnabled()) << "another kind of tracker is ignored";

    const auto resource = pictureResource("poster");
    const auto tracker = addedTracker(resource);
    EXPECT_TRUE(imageModule->isEnabled());
    // The resource is already loaded, so addTracker queues Set at once, before any tick; 1 is the
    // first id drawn.
    EXPECT_EQ(engine->takeSent(), Sent{"Set(1)"}) << "the installed handlers asked for the loaded resource's dataset";
    tick();
    EXPECT_EQ(log.take(), Events{"finished"});
    // The first tick runs Set and reports "finished". The activation then follows with the
    // configuration's defaults: one target, low power off.
    EXPECT_EQ(engine->takeSent(), (Sent{"SetMax(1, 1)", "LowPower(false)", "Activate(1)"}));

    const auto staying = addedTracker(pictureResource("staying", 2));
    tick();
    engine->takeSent();
    // Removing an active tracker destroys its dataset with no Deactivate. The second tracker is
    // not what keeps the module enabled; the HD test shows it stays on with none.
    imageModule->removeTracker(*tracker);
    EXPECT_EQ(engine->takeSent(), Sent{"Destroy(1)"}) << "no deactivation first";
    EXPECT_TRUE(imageModule->isEnabled());

    // The tracker keeps the handlers of its old registration: the module ignores them, and its
    // extended-targets handler has left the tracker.
    tracker->setExtendedTargets({"A"});
    tracker->targetCollectionResourceInitialized(*resource);
    tracker->setEnabled(false);
    tracker->setEnabled(true);
    tracker->stopExtendedTracking();
    log.take();  // the disabling's reports
    tick();
    EXPECT_EQ(engine->takeSent(), Sent{});
    EXPECT_EQ(log.take(), Events{}) << "nor is a creation of a removed tracker answered";
    // getDatasetId gives the next id to draw: the two trackers drew 1 and 2, and the stale
    // handlers drew none.
    EXPECT_EQ(plugin->getDatasetId(), 3);
    // Removed here, so the module holds no tracker when the fixture tears down.
    imageModule->removeTracker(*staying);
}

// A text file fails at addTracker itself, on the test thread, and draws no id: the next id stays
// 1.
TEST_F(ImageTrackingModuleTest, AnUnreadableCollectionFailsWith1001AndDrawsNoId) {
    const auto resource = textResource("notes");
    const auto tracker = addedTracker(resource);
    EXPECT_EQ(log.take(), Events{collectionFailure(resource->getLocalFilePath())});
    EXPECT_EQ(plugin->getDatasetId(), 1);

    // Without a dataset there is nothing to activate.
    tracker->setEnabled(false);
    // With no dataset, enabling and stopping extended tracking send no command.
    tracker->setEnabled(true);
    tracker->stopExtendedTracking();
    tick();
    EXPECT_EQ(engine->takeSent(), Sent{});
}

// Set is queued on add, but the load is answered only in the module's update. A reload reuses the
// id, and a refused Set comes back as a three-level error.
TEST_F(ImageTrackingModuleTest, ACollectionIsLoadedOnceTheEngineHasSetItAndTheModuleUpdates) {
    // Set before addedTracker, which hands the fixture's `observer` to the new tracker.
    auto keeping = std::make_shared<ErrorKeepingObserver>(log);
    observer = keeping;
    const auto resource = pictureResource("poster");
    const auto tracker = addedTracker(resource);
    EXPECT_EQ(engine->takeSent(), Sent{"Set(1)"});
    EXPECT_EQ(plugin->getDatasetId(), 2);

    // Half a tick: prepareUpdate runs the queued Set, but the tracker hears nothing until
    // update().
    plugin->prepareUpdate();
    EXPECT_EQ(log.take(), Events{}) << "the command has run, but only update() answers";
    plugin->update(bucket);
    EXPECT_EQ(log.take(), Events{"finished"});
    engine->takeSent();

    // A reload keeps the id; the engine would refuse it taken.
    tracker->targetCollectionResourceInitialized(*resource);
    // A reload destroys dataset 1 and sets it again under the same id, so the id counter stays at
    // 2.
    EXPECT_EQ(engine->takeSent(), (Sent{"Destroy(1)", "Set(1)"}));
    EXPECT_EQ(plugin->getDatasetId(), 2);
    tick();
    EXPECT_EQ(log.take(), Events{"finished"});

    // The engine is scripted to refuse the next Set(1). The failure arrives at the tick, reported
    // with the collection's usual message.
    engine->refuse("Set(1)", "the id is taken");
    tracker->targetCollectionResourceInitialized(*resource);
    tick();
    EXPECT_EQ(log.take(), Events{collectionFailure(resource->getLocalFilePath())});
    // Two levels down: the last error's cause is the middle error, and that one's cause is the
    // engine's, carrying the scripted message.
    const ovrix::sdk::Error* engineCause = keeping->last.getUnderlyingError()->getUnderlyingError();
    ASSERT_NE(engineCause, nullptr);
    EXPECT_EQ(engineCause->getCode(), 1001);
    EXPECT_EQ(engineCause->getDomain(), "com.ovrix.computer_vision_interface");
    EXPECT_EQ(engineCause->getMessage(), "the id is taken");
}

// Removed before its first tick: Destroy follows the queued Set, and the tick runs both without a
// "finished".
TEST_F(ImageTrackingModuleTest, ARemovedTrackerHearsNothingOfItsPendingCollection) {
    const auto resource = pictureResource("poster");
    const auto tracker = addedTracker(resource);
    imageModule->removeTracker(*tracker);
    EXPECT_EQ(engine->takeSent(), (Sent{"Set(1)", "Destroy(1)"}));
    tick();
    EXPECT_EQ(log.take(), Events{});
}

TEST_F(ImageTrackingModuleTest, EditionOneLoadsCollectionsForEngineVersionOne) {
    // The engine's version 0 builds no cylinder target.
    const std::string path = _dir.file("can.zip");
    // Writes a zip whose metadata declares one cylinder target, "can", over a 240 x 320 picture.
    ASSERT_TRUE(keldra::test::writePythonZips(
        _dir.path(), {{path,
                       {{"can.jpg", keldra::test::asString(keldra::test::squaresPicture(240, 320, 2))},
                        {".metadata", R"({"targets":[{"path":"can","name":"can","type":"Cylinder"}]})"}}}}));
    const auto resource = resourceAt(path);
    // Per edition, what addTracker sends and logs at once: only edition 1 sets the dataset; 0 and
    // 2 fail with the collection message.
    const struct {
        int edition;
        Sent sent;
        Events events;
    } cases[] = {
        {0, {}, {collectionFailure(resource->getLocalFilePath())}},
        {1, {"Set(1)"}, {}},
        {2, {}, {collectionFailure(resource->getLocalFilePath())}},
    };
    for (const auto& c : cases) {
        // Drops the previous case's reports before the edition changes.
        log.take();  // the last case's tracker reported its end
        plugin->setSDKEdition(static_cast<ovrix::sdk::SDKEdition>(c.edition));
        const auto tracker = addedTracker(resource);
        EXPECT_EQ(engine->takeSent(), c.sent) << c.edition;
        EXPECT_EQ(log.take(), c.events) << c.edition;
        // Each case removes its tracker, and takeSent drops the Destroy, so the next case starts
        // with nothing recorded.
        imageModule->removeTracker(*tracker);
        engine->takeSent();
    }
}

// The configuration's maximum, efficiency mode and extended targets become commands, and so do
// later changes. Steps run in order, each relying on the state the one before left.
TEST_F(ImageTrackingModuleTest, ActivationsDeactivationsAndExtendedTargetsBecomeCommands) {
    const auto configured = configuration();
    configured->setMaximumNumberOfConcurrentlyTrackableTargets(3);
    configured->setTrackerEfficiencyMode(TrackerEfficiencyMode::EnergySaving);
    configured->setExtendedTargets({"A", "B"});
    const auto resource = pictureResource("poster");
    const auto tracker = addedTracker(resource, configured);
    ASSERT_EQ(engine->takeSent(), Sent{"Set(1)"});

    const struct {
        const char* step;
        std::function<void()> act;
        Sent sent;
    } steps[] = {
        {"activation once loaded",
         [&] { tick(); },
         {"SetMax(1, 3)", "Properties(1, A, on)", "Properties(1, B, on)", "LowPower(true)", "Activate(1)"}},
        {"{A, B} becomes {B, C}",
         [&] { tracker->setExtendedTargets({"B", "C"}); },
         {"Properties(1, A, off)", "Properties(1, B, off)", "Properties(1, B, on)", "Properties(1, C, on)"}},
        {"deactivation", [&] { tracker->setEnabled(false); }, {"Deactivate(1)", "Properties(1, B, off)", "Properties(1, C, off)"}},
        {"the module's handler has left the deactivated tracker", [&] { tracker->setExtendedTargets({"D"}); }, {}},
        {"reactivation",
         [&] { tracker->setEnabled(true); },
         {"SetMax(1, 3)", "Properties(1, D, on)", "LowPower(true)", "Activate(1)"}},
        {"stop extended tracking", [&] { tracker->stopExtendedTracking(); }, {"StopExtended(1)"}},
        {"the resource goes", [&] { tracker->targetCollectionResourceDestroyed(); }, {"Destroy(1)"}},
        {"no dataset left to change",
         [&] {
             // The resource's destruction removed dataset 1, so these send nothing.
             tracker->setEnabled(false);
             tracker->setEnabled(true);
             tracker->stopExtendedTracking();
         },
         {}},
    };
    for (const auto& s : steps) {
        s.act();
        EXPECT_EQ(engine->takeSent(), s.sent) << s.step;
    }
    const std::vector<keldra::DatasetProperties> properties = engine->properties();
    // Nine properties commands in all: 2 at activation, 4 for the change, 2 at deactivation, 1 at
    // reactivation.
    ASSERT_EQ(properties.size(), 9u);
    for (const keldra::DatasetProperties& record : properties) {
        // Each properties command carries the same fixed flags and type 1, whatever the target.
        EXPECT_FALSE(record.colorInvariant) << record.name;
        EXPECT_FALSE(record.spareFlag) << record.name;
        EXPECT_EQ(record.type, 1) << record.name;
    }
}

// A reported size change is decided by the first frame after it, and only once per report. HD goes
// on for a 1280 x 720 frame when some tracker's range is On or Auto.
TEST_F(ImageTrackingModuleTest, AFrameSizeChangeDecidesHdRecognitionWithTheFirstFramesAfterIt) {
    // Reported while the module is disabled, it waits for the first frames that reach it.
    parameters.cameraValues.setCameraFrameSize({1280, 720});
    // The module is still disabled, so this frame decides nothing and the reported size keeps
    // waiting.
    deliverFrame({1280, 720});
    EXPECT_EQ(engine->takeSent(), Sent{});
    auto first = sourcelessTracker(ImageRecognitionRangeExtension::Auto);
    deliverFrame({1280, 720});
    // The first tracker enables the module, and the next frame makes the waiting decision.
    EXPECT_EQ(engine->takeSent(), Sent{"HD(true)"});
    deliverFrame({1280, 720});
    EXPECT_EQ(engine->takeSent(), Sent{}) << "one decision per change";
    imageModule->removeTracker(*first);

    using Range = ImageRecognitionRangeExtension;
    // With no trackers, HD(false) is still sent, as the module stayed enabled after `first` went.
    // Any On or Auto tracker turns HD on at 1280 x 720; Off alone does not. 720 x 1280 and 640 x
    // 480 keep it off even with Auto or On.
    const struct {
        std::vector<Range> trackers;
        Size<int> size;
        const char* sent;
    } cases[] = {
        {{}, {1280, 720}, "HD(false)"},
        {{Range::Auto}, {1280, 720}, "HD(true)"},
        {{Range::On}, {1280, 720}, "HD(true)"},
        {{Range::Off}, {1280, 720}, "HD(false)"},
        {{Range::Off, Range::On}, {1280, 720}, "HD(true)"},
        {{Range::Auto}, {720, 1280}, "HD(false)"},
        {{Range::On}, {640, 480}, "HD(false)"},
    };
    for (const auto& c : cases) {
        std::vector<std::unique_ptr<ImageTrackerInternal>> trackers;
        for (const Range range : c.trackers) {
            trackers.push_back(sourcelessTracker(range));
        }
        // Reported again for each case, so each case's frame is the first after a report.
        parameters.cameraValues.setCameraFrameSize(c.size);
        deliverFrame(c.size);
        EXPECT_EQ(engine->takeSent(), Sent{c.sent}) << c.trackers.size() << " trackers at " << c.size.width;
        for (const auto& tracker : trackers) {
            imageModule->removeTracker(*tracker);
        }
    }
}

TEST_F(ImageTrackingModuleTest, APosedFrameGivesTheInverseOfItsPoseAsViewMatrix) {
    const auto tracker = sourcelessTracker();
    // Before any posed frame the view matrix is the default Matrix4.
    EXPECT_EQ(elements(imageModule->getViewMatrix()), elements(Matrix4()));
    Matrix4 pose;
    pose.translate(1.0f, 2.0f, 3.0f);
    deliverFrame({640, 480}, &pose);
    const Matrix4 view = imageModule->getViewMatrix();
    // The pose only translates by (1, 2, 3), so its inverse translates by (-1, -2, -3), read at
    // elements 12 to 14.
    EXPECT_EQ(view[12], -1.0f);
    EXPECT_EQ(view[13], -2.0f);
    EXPECT_EQ(view[14], -3.0f);
    deliverFrame({640, 480});
    EXPECT_EQ(elements(imageModule->getViewMatrix()), elements(view)) << "a frame without a pose keeps the view matrix";
}

// Each tracker reads only its own dataset's targets from the module's last converted state.
TEST_F(ImageTrackingModuleTest, EachTrackerReadsTheTargetsOfItsOwnDatasetFromTheLastState) {
    // The cloud tracker's first recognition loads "T" at once as dataset 1 and activates it. Then
    // a and b set datasets 2 and 3. The sourceless tracker and the second cloud tracker send
    // nothing.
    const auto service = cloudService();
    const auto cloud = addedCloudTracker(service);
    recognize(*cloud, *service, "T", picture(5));
    const auto resourceA = pictureResource("a", 1);
    const auto a = addedTracker(resourceA);
    const auto b = addedTracker(pictureResource("b", 2));
    const auto sourceless = sourcelessTracker();
    const auto otherCloud = addedCloudTracker(cloudService());
    EXPECT_EQ(engine->takeSent(), (Sent{"Set(1)", "Activate(1)", "SetMax(1, 1)", "Set(2)", "Set(3)"}));

    // Dataset 4 belongs to no tracker, so "U" never shows. Only "A" and "T" get boxes, so "B" and
    // "C" read an empty area.
    trackInSteps({{1, {"T"}}, {2, {"A", "B"}}, {3, {"C"}}, {4, {"U"}}});
    engine->setBoxes({{"A", {1, 2, 3, 4}}, {"T", {5, 6, 7, 8}}, {"U", {9, 9, 9, 9}}});
    // The activations' states are not converted: the first for the cloud dataset's, the
    // second for those the loaded collections' trackers ask for.
    for (const long frame : {5, 6, 7}) {
        // Frames 5, 6 and 7; only frame 7's state is read.
        engine->stepState.id = frame;
        tick();
    }
    const struct {
        const char* tracker;
        ImageTrackerInternal& tracker_;
        std::int64_t frameId;
        std::vector<Seen> targets;
    } cases[] = {
        {"resource a", *a, 7, {{"A", {1, 2, 3, 4}}, {"B", {}}}},
        {"resource b", *b, 7, {{"C", {}}}},
        {"cloud", *cloud, 7, {{"T", {5, 6, 7, 8}}}},
        {"no source", *sourceless, -1, {}},
        {"cloud service without a dataset", *otherCloud, -1, {}},
    };
    for (const auto& c : cases) {
        // Trackers with no dataset read frame -1 and no targets.
        const ImageState state = imageModule->getTrackingState(c.tracker_);
        EXPECT_EQ(state.frameId, c.frameId) << c.tracker;
        EXPECT_EQ(seen(state), c.targets) << c.tracker;
    }
    // As the tick reads them: one kept state refilled for tracker after tracker shows each its
    // own targets and frame, nothing of the tracker before.
    ImageState kept;
    // One ImageState reused across all trackers must hold nothing left from the tracker read
    // before.
    for (const auto& c : cases) {
        imageModule->getTrackingState(c.tracker_, kept);
        EXPECT_EQ(kept.frameId, c.frameId) << c.tracker;
        EXPECT_EQ(seen(kept), c.targets) << c.tracker;
    }
    engine->takeSent();
    // Stopping extended tracking from one tracker stops it on every collection dataset, 2 and 3,
    // but not on cloud dataset 1.
    b->stopExtendedTracking();
    EXPECT_EQ(engine->takeSent(), (Sent{"StopExtended(2)", "StopExtended(3)"})) << "every collection, no cloud dataset";

    // A deactivation clears the state for every tracker.
    b->setEnabled(false);
    // A deactivation clears the state at once, for a tracker other than the one deactivated too.
    EXPECT_EQ(imageModule->getTrackingState(*a).frameId, -1);
    engine->stepState.id = 8;
    tick();
    EXPECT_EQ(imageModule->getTrackingState(*a).frameId, 8);
    b->setEnabled(true);
    engine->stepState.id = 9;
    tick();
    // The state of the first step after an activation is not converted, so frame 8's state stays.
    EXPECT_EQ(imageModule->getTrackingState(*a).frameId, 8) << "the state after an activation keeps the last one";
    engine->stepState.id = 10;
    tick();
    EXPECT_EQ(seen(imageModule->getTrackingState(*a)), (std::vector<Seen>{{"A", {1, 2, 3, 4}}, {"B", {}}}));
    EXPECT_EQ(imageModule->getTrackingState(*a).frameId, 10);
}

// With nothing tracked, a cloud target replaces the cloud dataset under a new id. With a target
// tracked, another name goes to the conflict handler, which keeps one.
TEST_F(ImageTrackingModuleTest, CloudTargetsReplaceTheCloudDatasetOrConflictWithTheTrackedOne) {
    struct Offer {
        std::string current;
        int currentRating;
        int currentHeight;
        std::string recognized;
        int recognizedRating;
        int recognizedHeight;
    };
    std::vector<Offer> offers;
    std::string choice;
    // Records each conflict, then solves it with the target named by `choice`.
    const auto service = cloudService([&](std::shared_ptr<TargetInformations> current,
                                          std::shared_ptr<TargetInformations> recognized,
                                          std::function<void(std::shared_ptr<TargetInformations>)> solve) {
        offers.push_back({current->getName(), current->getRating(), current->getPhysicalHeight(), recognized->getName(),
                          recognized->getRating(), recognized->getPhysicalHeight()});
        solve(choice == "current" ? current : recognized);
    });
    const auto tracker = addedCloudTracker(service);

    // Nothing is tracked: each target is loaded at once, in place of the last.
    recognize(*tracker, *service, "X", "no picture");
    // The picture-less target fails and keeps its drawn id 1. The next load still deactivates and
    // destroys 1 before setting 2.
    EXPECT_EQ(log.take(), Events{kExtractionFailed + "'Unable to create dataset from cloud recognized target 'X'.'"});
    EXPECT_EQ(engine->takeSent(), Sent{});
    EXPECT_EQ(plugin->getDatasetId(), 2) << "the failed target's id stays drawn";
    recognize(*tracker, *service, "T1", picture(1));
    EXPECT_EQ(engine->takeSent(), (Sent{"Deactivate(1)", "Destroy(1)", "Set(2)", "Activate(2)", "SetMax(2, 1)"}));
    recognize(*tracker, *service, "T2", picture(2));
    EXPECT_EQ(engine->takeSent(), (Sent{"Deactivate(2)", "Destroy(2)", "Set(3)", "Activate(3)", "SetMax(3, 1)"}));
    EXPECT_EQ(log.take(), (Events{"finished", "finished"}));

    // T2 is tracked in dataset 3. Two ticks are needed, as the state after an activation is not
    // converted.
    trackInSteps({{3, {"T2"}}});
    tick();
    tick();
    ASSERT_EQ(imageModule->getTrackingState(*tracker).targetStates.size(), 1u);
    // The same name or an empty name sends nothing and raises no conflict. "T3" conflicts, and
    // only choosing the recognized target replaces dataset 3 with 4. Each case still reports
    // "finished".
    const struct {
        const char* name;
        const char* choice;
        Sent sent;
    } cases[] = {
        {"T2", "recognized", {}},
        {"", "recognized", {}},
        {"T3", "current", {}},
        {"T3", "recognized", {"Deactivate(3)", "Destroy(3)", "Set(4)", "Activate(4)", "SetMax(4, 1)"}},
    };
    for (const auto& c : cases) {
        choice = c.choice;
        recognize(*tracker, *service, c.name, picture(3), 250);
        EXPECT_EQ(engine->takeSent(), c.sent) << c.name << " " << c.choice;
        EXPECT_EQ(log.take(), Events{"finished"}) << c.name << " " << c.choice;
    }
    ASSERT_EQ(offers.size(), 2u) << "only another name than the loaded one conflicts";
    for (const Offer& offer : offers) {
        EXPECT_EQ(offer.current, "T2");
        EXPECT_EQ(offer.recognized, "T3");
        EXPECT_EQ(offer.currentRating, 3);
        EXPECT_EQ(offer.recognizedRating, 3);
        // Both offers carry 250, the height given with the new recognition, not the tracked
        // target's 120.
        EXPECT_EQ(offer.currentHeight, 250) << "both carry the new target's height";
        EXPECT_EQ(offer.recognizedHeight, 250);
    }
}

TEST_F(ImageTrackingModuleTest, ACloudServiceAtAGoneServicesAddressNeverSeesThatServicesTargets) {
    // Services made and destroyed one after another in one storage, each at the address of the
    // one before; the engine's state still holds the earlier service's target when the next
    // service's tracker first asks.
    alignas(CloudRecognitionServiceInternal) unsigned char storage[sizeof(CloudRecognitionServiceInternal)];
    std::map<long, std::vector<std::string>> tracked;
    long frame = 1;
    const auto step = [&] {
        trackInSteps(tracked);
        // The state after an activation keeps the one before: two steps.
        for (int k = 0; k < 2; ++k) {
            engine->stepState.id = frame++;
            tick();
        }
    };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::shared_ptr<CloudRecognitionServiceInternal> service = cloudServiceIn(storage);
        // Confirms the address really was reused; otherwise the test would prove nothing.
        ASSERT_EQ(static_cast<void*>(service.get()), static_cast<void*>(storage));
        std::unique_ptr<ImageTrackerInternal> tracker = addedCloudTracker(service);
        step();
        // Read while the previous round's target is still tracked in the engine's state under its
        // old dataset.
        const ImageState before = imageModule->getTrackingState(*tracker);
        EXPECT_EQ(before.frameId, -1) << "no target of an earlier service before the first load";
        EXPECT_TRUE(before.targetStates.empty());

        // With nothing tracked the service's first target is loaded at once.
        tracked.clear();
        step();
        const std::string name = "T" + std::to_string(round);
        recognize(*tracker, *service, name, picture(static_cast<std::uint32_t>(round + 1)));
        // getDatasetId() - 1 is the id just drawn for this target: round 0 draws 1, so 1 is
        // tracked.
        tracked[plugin->getDatasetId() - 1] = {name};
        step();
        EXPECT_EQ(seen(imageModule->getTrackingState(*tracker)), (std::vector<Seen>{{name, {}}}));

        // Tracker removed and released before its service, leaving the storage free for the next
        // round.
        imageModule->removeTracker(*tracker);
        tracker.reset();
        service.reset();
    }
}

TEST_F(ImageTrackingModuleTest, ATrackerThatOutlivesTheModuleReachesItNoMore) {
    // The app keeps its trackers after the SDK object, and with it the engine plug-in, has gone.
    const auto tracker = addedTracker(pictureResource("a"));
    const auto service = cloudService();
    const auto cloud = addedCloudTracker(service);
    tick();
    tick();
    // The module goes with the plug-in; the pointer is cleared, so nothing can reach it.
    plugin.reset();
    imageModule = nullptr;
    tracker->setEnabled(false);
    tracker->setEnabled(true);
    tracker->setExtendedTargets({"A"});
    tracker->stopExtendedTracking();
    tracker->setTargetCollectionResource(nullptr);
    recognize(*cloud, *service, "T", picture(5));
    // Only the tracker's own reports appear; none of these calls reached a module.
    EXPECT_EQ(log.take(), (Events{"finished", "begin -1", "forceDisabled", "finished"})) << "no handler answered";
}

}  // namespace
}  // namespace ovrix::universal_sdk::test::image_module
