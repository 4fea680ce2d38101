// The instant tracking module over a recording engine: what each tracker request becomes in
// the engine, and what the tracker and the app hear back.
#include "sdk/tracking/modules/PaviskIrInstantTrackingPluginModule.h"

#include "common/math/Matrix4.h"
#include "engine/loader/PaviskIrResourceLoader.h"
#include "sdk/runtime/interfaces/DeviceRotationEvent.h"
#include "sdk/tracking/InstantTargetExpansionPolicy.h"
#include "tests/engine/loader/support/OxoFiles.h"
#include "tests/sdk/tracking/modules/PaviskIrInstantTrackingPluginModuleFixture.h"
#include "tests/sdk/tracking/support/ScriptedCoordination.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ovrix::universal_sdk::test {
namespace instant_module_tests {
namespace {

using Lines = std::vector<std::string>;
using ovrix::sdk::InstantTrackingState;
using ovrix::sdk::PlaneFilter;

// Error domain carried by the failures that failure() spells out; failures raised by the instant
// tracker itself carry their own domain, written in full in the expected lines below.
const char* const kDomain = "com.ovrix.computer_vision_interface";

// Builds the text the fixture's describeFailure is compared against: failure(1003, "disk full")
// gives "failed 1003 com.ovrix.computer_vision_interface 'disk full'".
std::string failure(int code, const std::string& message) {
    return "failed " + std::to_string(code) + " " + kDomain + " '" + message + "'";
}

// Dataset ids are long; this turns them into the digits that the engine's recorded command lines
// carry.
std::string number(long value) {
    return std::to_string(value);
}

// Copies the matrix's 16 elements into a newly allocated buffer and builds the event from that
// buffer, so the event does not refer to `rotation` itself.
ovrix::sdk::DeviceRotationEvent rotationEvent(const ovrix::sdk::Matrix4& rotation) {
    ovrix::sdk::DeviceMotionData data(new float[16]);
    std::copy(rotation.get(), rotation.get() + 16, data.get());
    return ovrix::sdk::DeviceRotationEvent(data);
}

using InstantModuleSettings = InstantModuleFixture;

// Each case starts from a fresh configuration on the same fixture, so every removal must leave the
// module ready to take the next tracker.
TEST_F(InstantModuleSettings, AddingATrackerForwardsItsSettingsInOrderThenItsFirstReset) {
    // One configuration: a label for the trace, the change made to the default settings, and the
    // engine commands expected when the tracker is added.
    struct Case {
        const char* name;
        std::function<void(InstantTrackerConfigurationInternal&)> configure;
        Lines commands;
    };
    // Detection off sends filter 1 and mode 0. Adding convex hulls raises the mode to 3, against 1
    // without them. Filter HorizontalUpward | Arbitrary goes out as 1 | 8 = 9, while 0x18 goes out
    // as 8, because only the bits the engine knows are kept.
    const std::vector<Case> cases{
        {"detection off", [](InstantTrackerConfigurationInternal&) {},
         {"PlaneOrientation 0", "PlaneFilter 1", "PlaneMode 0", "Reset", "LowPower 0"}},
        {"hulls, filter 1|8",
         [](InstantTrackerConfigurationInternal& settings) {
             // The callback edits the plane-detection part of the settings in place; turning
             // detection on is what moves the expected PlaneMode away from 0.
             settings.enablePlaneDetection([](ovrix::sdk::PlaneDetectionConfiguration& planes) {
                 planes.setPlaneFilter(PlaneFilter::HorizontalUpward | PlaneFilter::Arbitrary);
                 planes.enableConvexHull();
             });
         },
         {"PlaneOrientation 0", "PlaneFilter 9", "PlaneMode 3", "Reset", "LowPower 0"}},
        {"filter 0x18 keeps the engine's bits only",
         [](InstantTrackerConfigurationInternal& settings) {
             settings.enablePlaneDetection([](ovrix::sdk::PlaneDetectionConfiguration& planes) {
                 // A flag value outside the named ones, to show that unknown bits are dropped
                 // before the engine sees them.
                 planes.setPlaneFilter(static_cast<PlaneFilter>(0x18));
             });
         },
         {"PlaneOrientation 0", "PlaneFilter 8", "PlaneMode 1", "Reset", "LowPower 0"}},
        {"energy saving, plane turned",
         [](InstantTrackerConfigurationInternal& settings) {
             // EnergySaving is what turns the final LowPower command from 0 to 1; the 30 degrees
             // reach the engine unchanged as "PlaneOrientation 30".
             settings.setTrackerEfficiencyMode(ovrix::sdk::TrackerEfficiencyMode::EnergySaving);
             settings.setTrackingPlaneOrientation(30.0f);
         },
         {"PlaneOrientation 30", "PlaneFilter 1", "PlaneMode 0", "Reset", "LowPower 1"}},
    };
    // SCOPED_TRACE tags any failure with the case name, since all the cases share one test body.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto settings = configuration();
        c.configure(*settings);
        std::unique_ptr<InstantTrackerInternal> tracker = this->tracker(settings);
        // Only one instant tracker can be active: the slot is free before the add, taken after it,
        // and free again after the removal.
        EXPECT_TRUE(instant->canAddActiveTracker());
        instant->addTracker(*tracker);
        // The settings go out in a fixed order, then the Reset, then LowPower, all at once during
        // addTracker and before any tick.
        EXPECT_EQ(log.take(), c.commands);
        EXPECT_FALSE(instant->canAddActiveTracker()) << "one active tracker at a time";
        // The tick runs the queued commands; the Reset's success comes back to the tracker as its
        // first state, Initializing.
        tick();
        EXPECT_EQ(log.take(), Lines{"state Initializing"}) << "the reset answers the tracker's first request";
        instant->removeTracker(*tracker);
        EXPECT_TRUE(instant->canAddActiveTracker());
        // Removing a tracker queues no engine command, so the next case's log starts empty.
        EXPECT_EQ(log.take(), Lines{}) << "a removal sends nothing";
    }

    // A tracker that is not an instant tracker is ignored: adding and removing it logs nothing and
    // leaves the slot free.
    ovrix::sdk::test::ScriptedTracker other;
    instant->addTracker(other);
    instant->removeTracker(other);
    EXPECT_EQ(log.take(), Lines{}) << "only instant trackers are taken";
    EXPECT_TRUE(instant->canAddActiveTracker());
}

TEST_F(InstantModuleSettings, PlaneOrientationIsSentAtOnceWhileTheHeightRaisesTheNextOrientation) {
    // Before any tracker the height is the configuration's default, 1.
    plugin->deviceRotationEventAvailable(rotationEvent(ovrix::sdk::Matrix4()));
    EXPECT_EQ(log.take(), Lines{"UpdateOrientation"});
    std::unique_ptr<InstantTrackerInternal> tracker = addedTracker();
    // The height is only stored, while the plane orientation goes out at once; the log shows only
    // "PlaneOrientation 45".
    tracker->setDeviceHeightAboveGround(1.5f);
    tracker->setTrackingPlaneOrientation(45.0f);
    EXPECT_EQ(log.take(), Lines{"PlaneOrientation 45"}) << "a height change sends nothing";

    // A rotation that is not the identity, so the order of rotation and height translation shows
    // in the elements compared below.
    const ovrix::sdk::Matrix4 rotation = ovrix::sdk::Matrix4().rotateZ(30.0f).rotateX(10.0f);
    plugin->deviceRotationEventAvailable(rotationEvent(rotation));
    // An event whose motion data is null adds no UpdateOrientation, so only one line is logged for
    // the two events.
    plugin->deviceRotationEventAvailable(ovrix::sdk::DeviceRotationEvent(nullptr));
    EXPECT_EQ(log.take(), Lines{"UpdateOrientation"}) << "an event without data is dropped";
    tick();
    // Two matrices are recorded: the one from before the tracker was added and the turned one from
    // the event with data.
    const auto& sent = engine->factory.orientations;
    ASSERT_EQ(sent.size(), 2u);
    // Element 14 carries the height: the default 1 over the identity rotation sent first.
    EXPECT_EQ(sent[0][14], 1.0f);
    // Rebuilds the expected matrix as the rotation with a 1.5 translation along z; every one of
    // the 16 elements must match within float tolerance.
    ovrix::sdk::Matrix4 expected = ovrix::sdk::Matrix4(rotation.get());
    expected.translate(0.0f, 0.0f, 1.5f);  // the height applied after the rotation: T x R
    for (int i = 0; i < 16; ++i) {
        EXPECT_FLOAT_EQ(sent[1][static_cast<std::size_t>(i)], expected[i]) << "element " << i;
    }

    // After removal the tracker's setters reach no engine command: neither the height of 3 nor the
    // 10 degrees is logged.
    instant->removeTracker(*tracker);
    tracker->setDeviceHeightAboveGround(3.0f);
    tracker->setTrackingPlaneOrientation(10.0f);
    EXPECT_EQ(log.take(), Lines{}) << "a removed tracker's settings are no longer followed";
}

TEST_F(InstantModuleSettings, AFailedPlaneModeIsLoggedAndToldToNobody) {
    // The scripted engine fails every PlaneMode command with this reason; the other settings still
    // succeed.
    engine->script.failures["PlaneMode"] = keldra::ReturnStatus::failure("mode refused");
    // Captures Error-level log lines while in scope, so the module's report of the failure can be
    // searched below.
    const ovrix::test::LogCapture capture(static_cast<uint32_t>(common_code::LoggerLevelTag::Error));
    std::unique_ptr<InstantTrackerInternal> tracker = addedTracker();
    const std::string expected =
        "Internal error encountered during changing the plane detection mode: mode refused";
    const Lines lines = capture.lines();
    // At least two captured lines must contain the message, since it is logged once when made and
    // once more in full.
    EXPECT_GE(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) { return line.find(expected) != std::string::npos; }),
              2)
        << "logged when made and once more in full";
    // After addedTracker the tick brings nothing: the failed mode is reported neither to the
    // tracker nor to the app.
    tick();
    EXPECT_EQ(log.take(), Lines{});
}

using InstantModuleStates = InstantModuleFixture;

TEST_F(InstantModuleStates, AMapStartClaimsAnIdAndItsModeFollowsTheFramesBeforeIt) {
    // The map start's mode depends on the frames delivered before it: 5 after frames with pose, 2
    // after frames without.
    for (const bool posed : {true, false}) {
        SCOPED_TRACE(posed ? "frames with pose" : "frames without pose");
        std::unique_ptr<InstantTrackerInternal> tracker = addedTracker();
        // The id the next map would get; the start must take exactly this one and advance the
        // counter by one.
        const long claimed = plugin->getDatasetId();
        deliverFrames(posed);
        // Tracking sends StartMap at once with the claimed id and the mode; its answer waits for
        // the tick.
        tracker->setActiveInstantTrackingState(InstantTrackingState::Tracking);
        EXPECT_EQ(plugin->getDatasetId(), claimed + 1) << "the start claims the id";
        EXPECT_EQ(log.take(), Lines{"StartMap " + number(claimed) + (posed ? " 5" : " 2")});
        tick();
        EXPECT_EQ(log.take(), Lines{"state Tracking"});

        // A second Tracking request resends StartMap under the same id without claiming a new one.
        // Initializing then sends Deactivate for that map followed by a Reset.
        tracker->setActiveInstantTrackingState(InstantTrackingState::Tracking);
        EXPECT_EQ(plugin->getDatasetId(), claimed + 1) << "a second start keeps the id";
        tracker->setActiveInstantTrackingState(InstantTrackingState::Initializing);
        tick();
        // All three commands go out before any answer, and the answers arrive in order on the
        // tick: the repeated start's Tracking, then the Reset's Initializing.
        EXPECT_EQ(log.take(), (Lines{"StartMap " + number(claimed) + (posed ? " 5" : " 2"),
                                     "Deactivate " + number(claimed), "Reset", "state Tracking",
                                     "state Initializing"}));
        // No other state is known: the tracker answers it and the engine is not asked.
        tracker->setActiveInstantTrackingState(static_cast<InstantTrackingState>(7));
        // The unknown state 7 is answered with a 1013 failure from the instant tracker's own
        // domain, and no engine command is logged for it.
        tick();
        EXPECT_EQ(log.take(), Lines{"stateFailed 7 failed 1013 com.ovrix.instant_tracker 'Instant tracking state 7 "
                                    "refused: it is neither Initializing (0) nor Tracking (1).'"});
        // Frees the slot so the next loop pass can add a tracker; that pass reads the id counter
        // anew.
        instant->removeTracker(*tracker);
    }
}

TEST_F(InstantModuleStates, AFailedDeactivationIsToldBeforeTheResetsSuccess) {
    // trackingTracker fills `id` with the id of the map it started.
    long id = 0;
    std::unique_ptr<InstantTrackerInternal> tracker = trackingTracker(id);
    // A refused Deactivate does not stop the Reset behind it: the tracker hears the 1008 failure
    // with the engine's reason first, then Initializing.
    engine->script.failures["Deactivate"] = keldra::ReturnStatus::failure("not active");
    tracker->setActiveInstantTrackingState(InstantTrackingState::Initializing);
    tick();
    EXPECT_EQ(log.take(),
              (Lines{"Deactivate " + number(id), "Reset",
                     "stateFailed Initializing " +
                         failure(1008, "Internal error encountered during changing the instant target state: not active"),
                     "state Initializing"}));
}

TEST_F(InstantModuleStates, AnswersOfARemovedTrackerReachNobodyAlsoWhenItIsTakenAgain) {
    std::unique_ptr<InstantTrackerInternal> tracker = addedTracker();
    // Recorded by the engine, then the tracker leaves before the update delivers it.
    tracker->setActiveInstantTrackingState(InstantTrackingState::Tracking);
    // prepareUpdate lets the engine run the StartMap and record its answer; the tracker is removed
    // before update() delivers it.
    plugin->prepareUpdate();
    instant->removeTracker(*tracker);
    plugin->update(bucket);
    // Sent, then the tracker leaves and is taken again at the same address before the engine
    // runs it.
    tracker->setActiveInstantTrackingState(InstantTrackingState::Tracking);
    instant->removeTracker(*tracker);
    instant->addTracker(*tracker);
    tick();
    const Lines lines = log.take();
    // Neither recorded Tracking answer reaches the tracker, so no "state Tracking" line appears at
    // all.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "state Tracking"), 0) << ::testing::PrintToString(lines);
    // The re-add sends its own Reset, and that Initializing answer is the only state the tracker
    // ends with.
    EXPECT_EQ(lines.back(), "state Initializing") << "the tracker taken again hears its own answer";
    EXPECT_EQ(tracker->getActiveInstantTrackingState(), InstantTrackingState::Initializing);
}

// A request the engine cannot get, through the handlers of a tracker the module let go of or
// with an engine that takes no commands, is answered at once: a state change fails with 1008 and
// the reason, a screen point has no hit.
TEST_F(InstantModuleStates, ARequestThatCannotReachTheEngineIsAnsweredAtOnce) {
    // Without a surface and a frame size the screen conversion would be refused for having no
    // frame; setting them shows that here it is the cut-off alone that refuses it.
    runtimeValues.setSurfaceSize({640, 480});
    parameters.cameraValues.setCameraFrameSize({640, 480});
    const std::string prefix = "Internal error encountered during changing the instant target state: ";
    struct Case {
        const char* name;
        std::function<void(InstantTrackerInternal&)> cutOff;
        std::string reason;
    };
    // Two ways a request can lose its engine: the module no longer serves the tracker, or the
    // engine takes no commands. Each gives its own 1008 reason after the shared prefix.
    const Case cases[] = {
        {"tracker let go of", [this](InstantTrackerInternal& tracker) { instant->removeTracker(tracker); },
         "the instant tracking module does not serve this tracker."},
        {"no engine", [this](InstantTrackerInternal&) { engine->takesCommands = false; },
         "the engine takes no commands."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        long id = 0;
        std::unique_ptr<InstantTrackerInternal> tracker = trackingTracker(id);
        c.cutOff(*tracker);
        // Both state requests are answered during the call, in order, each with a failure naming
        // the state asked for, and the screen point comes back without a hit.
        tracker->setActiveInstantTrackingState(InstantTrackingState::Initializing);
        tracker->setActiveInstantTrackingState(InstantTrackingState::Tracking);
        tracker->convertScreenCoordinate({10.0f, 20.0f}, [this](bool hit, ovrix::sdk::Point3D<float>) {
            log.add("converted " + std::to_string(hit));
        });
        EXPECT_EQ(log.take(), (Lines{"stateFailed Initializing " + failure(1008, prefix + c.reason),
                                     "stateFailed Tracking " + failure(1008, prefix + c.reason), "converted 0"}));
        tick();
        // The tick adds nothing, so no request was also queued for the engine to answer a second
        // time.
        EXPECT_EQ(log.take(), Lines{}) << "answered once";
        // Restores the engine and frees the slot before the next case.
        engine->takesCommands = true;
        instant->removeTracker(*tracker);
    }
}

using InstantModuleMaps = InstantModuleFixture;

TEST_F(InstantModuleMaps, SavesUseTheMapsIdAndTellTheEnginesReasonForAFailure) {
    long id = 0;
    std::unique_ptr<InstantTrackerInternal> tracker = trackingTracker(id);
    // The save callbacks log their outcome so the order of answers can be compared with the order
    // of commands.
    auto saved = [this](const std::string& path) { log.add("saved " + path); };
    auto failed = [this](const ovrix::sdk::Error& error) { log.add("saveFailed " + describeFailure(error)); };
    // Both saves go out at once under the tracker's map id, one Save command per path.
    tracker->saveCurrentInstantTarget("/maps/a.oxo", saved, failed);
    tracker->saveCurrentInstantTarget("/maps/b.oxo", saved, failed);
    EXPECT_EQ(log.take(), (Lines{"Save " + number(id) + " /maps/a.oxo", "Save " + number(id) + " /maps/b.oxo"}));
    // A save addresses the map already started and claims no further id.
    EXPECT_EQ(plugin->getDatasetId(), id + 1) << "saving claims nothing more";
    // Save answers come on the tick, in the order the commands were sent.
    tick();
    EXPECT_EQ(log.take(), (Lines{"saved /maps/a.oxo", "saved /maps/b.oxo"}))
        << "answered when the engine has run the commands";

    // A refused Save reaches the failure callback with code 1003 and the engine's reason appended.
    engine->script.failures["Save"] = keldra::ReturnStatus::failure("disk full");
    tracker->saveCurrentInstantTarget("/maps/c.oxo", saved, failed);
    tick();
    EXPECT_EQ(log.take(),
              (Lines{"Save " + number(id) + " /maps/c.oxo",
                     "saveFailed " + failure(1003, "Internal error encountered when saving the current instant "
                                                   "target: disk full")}));
}

class InstantModuleLoads : public InstantModuleFixture {
protected:
    // Writes one map file for all tests of this suite, so each case can load a readable file
    // without building it again.
    static void SetUpTestSuite() {
        directory = std::make_unique<ovrix::test::TempDir>();
        mapFile = directory->file("room.oxo");
        keldra::test::saved(keldra::test::collectionOf({"room"}, 30), mapFile);
    }
    // Deletes the temporary directory, and the map file with it, after the suite's last test.
    static void TearDownTestSuite() { directory.reset(); }

    // Loads `path` through the tracker with the expansion policy; the path the module is
    // given is the resource's local one.
    std::string load(InstantTrackerInternal& tracker, const std::string& path,
                     ovrix::sdk::InstantTargetExpansionPolicy policy) {
        // The load is given the fetched resource, and the path the module reports is that
        // resource's local path rather than `path` itself.
        const std::shared_ptr<TargetCollectionResourceInternal> resource = fetchedResource(path);
        tracker.loadExistingInstantTarget(
            resource,
            [policy](ovrix::sdk::InstantTargetRestorationConfiguration& restoration) {
                // The policy is applied through the restoration callback the module hands to the
                // tracker.
                restoration.setInstantTargetExpansionPolicy(policy);
            },
            loadSuccess(), loadError());
        // Returned so the expected lines can have their "<path>" replaced with the path the module
        // actually reports.
        return resource->getLocalFilePath();
    }

    // Static, so the map file written once in SetUpTestSuite is shared by every test of the suite.
    static std::unique_ptr<ovrix::test::TempDir> directory;
    static std::string mapFile;
};

std::unique_ptr<ovrix::test::TempDir> InstantModuleLoads::directory;
std::string InstantModuleLoads::mapFile;

// "<id>" in the lines stands for the id the map is loaded under, "<path>" for the file's path.
void fillIn(Lines& lines, const std::string& placeholder, const std::string& value) {
    for (std::string& line : lines) {
        // Each search restarts at the line's beginning until no placeholder is left, so every
        // occurrence is replaced: "Destroy <id>" with "3" becomes "Destroy 3".
        for (std::size_t at = line.find(placeholder); at != std::string::npos; at = line.find(placeholder)) {
            line.replace(at, placeholder.size(), value);
        }
    }
}

TEST_F(InstantModuleLoads, EachStageOfALoadAnswersAsTheEngineDoes) {
    // A file of plain text that is not a map, for the cases where the load fails at reading.
    const std::string junk = _dir.file("junk.oxo");
    ovrix::test::writeFile(junk, "0123456789abcdef");
    const auto allow = ovrix::sdk::InstantTargetExpansionPolicy::Allow;
    const auto disallow = ovrix::sdk::InstantTargetExpansionPolicy::Disallow;
    // An unreadable file is refused with 1004 during the load call itself, before any map command
    // is sent.
    const std::string unreadable = "loadFailed " + failure(1004, "Unable to load instant target from path '<path>'.");
    // Engine failures during a load carry their own code, with the engine's reason right after the
    // colon: loadFailed(1009, "busy") ends in "':busy'".
    auto loadFailed = [](int code, const std::string& reason) {
        return "loadFailed " +
               failure(code, "Internal error encountered when loading an instant target from '<path>':" + reason);
    };
    struct Case {
        const char* name;
        bool tracking;  // the tracker has a started map, whose id the load reuses
        std::string file;
        ovrix::sdk::InstantTargetExpansionPolicy policy;
        // Per-command failures to script into the engine for this case; the map is cleared again
        // after each case.
        std::map<std::string, keldra::ReturnStatus> failures;
        // Sent, and heard at once, by the load.
        Lines atOnce;
        // Heard once the engine has run the commands.
        Lines answered;
    };
    // A tracker with a started map first has it destroyed. A Destroy failing because the map is
    // already gone is not reported, while any other refusal gives 1009 but lets the load go on. A
    // refused SetInstantMap gives 1010 and no state. A refused Activate still gives Tracking and
    // loaded before its 1005. Only Allow sends Properties, and the unknown policy 7 sends nothing
    // more.
    const std::vector<Case> cases{
        {"unreadable", false, junk, disallow, {}, {unreadable}, {}},
        {"unreadable over a map", true, junk, disallow, {}, {"Destroy <id>", unreadable}, {}},
        {"first load", false, mapFile, disallow, {}, {"SetInstantMap <id>", "Activate <id>"},
         {"state Tracking", "loaded <path>"}},
        {"map gone already",
         true,
         mapFile,
         disallow,
         {{"Destroy", keldra::ReturnStatus::failure("collection to destroy was not valid / already deleted")}},
         {"Destroy <id>", "SetInstantMap <id>", "Activate <id>"},
         {"state Tracking", "loaded <path>"}},
        {"destroy refused",
         true,
         mapFile,
         disallow,
         {{"Destroy", keldra::ReturnStatus::failure("busy")}},
         {"Destroy <id>", "SetInstantMap <id>", "Activate <id>"},
         {loadFailed(1009, "busy"), "state Tracking", "loaded <path>"}},
        {"set refused",
         false,
         mapFile,
         disallow,
         {{"SetInstantMap", keldra::ReturnStatus::failure("taken")}},
         {"SetInstantMap <id>", "Activate <id>"},
         {loadFailed(1010, "taken")}},
        {"activation refused",
         false,
         mapFile,
         disallow,
         {{"Activate", keldra::ReturnStatus::failure("Already active dataset for id")}},
         {"SetInstantMap <id>", "Activate <id>"},
         {"state Tracking", "loaded <path>", loadFailed(1005, "Already active dataset for id")}},
        {"may expand", false, mapFile, allow, {}, {"SetInstantMap <id>", "Activate <id>", "Properties <id> 0 1 0 * 1"},
         {"state Tracking", "loaded <path>"}},
        {"unknown policy", false, mapFile, static_cast<ovrix::sdk::InstantTargetExpansionPolicy>(7), {},
         {"SetInstantMap <id>", "Activate <id>"},
         {"state Tracking", "loaded <path>"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The id a fresh load would claim. For a tracking tracker, trackingTracker overwrites it
        // with the started map's id, which the load reuses.
        long id = plugin->getDatasetId();
        std::unique_ptr<InstantTrackerInternal> tracker = c.tracking ? trackingTracker(id) : addedTracker();
        engine->script.failures = c.failures;
        const std::string path = load(*tracker, c.file, c.policy);
        // After each case the counter sits one past the map's id. That holds for the unreadable
        // load without a map too, so that load has still claimed an id.
        EXPECT_EQ(plugin->getDatasetId(), id + 1) << "one id per map, claimed by its start or its load";
        Lines atOnce = c.atOnce;
        Lines answered = c.answered;
        // Both expected lists get the case's real id and path before being compared.
        for (Lines* lines : {&atOnce, &answered}) {
            fillIn(*lines, "<id>", number(id));
            fillIn(*lines, "<path>", path);
        }
        // The "at once" lines are logged during the load call; the rest come only after the tick.
        EXPECT_EQ(log.take(), atOnce);
        tick();
        EXPECT_EQ(log.take(), answered);
        instant->removeTracker(*tracker);
        engine->script.failures.clear();
    }
}

TEST_F(InstantModuleLoads, ATrackerRemovedWhileItsFileIsReadHearsNothing) {
    long id = 0;
    std::unique_ptr<InstantTrackerInternal> tracker = trackingTracker(id);
    const std::shared_ptr<TargetCollectionResourceInternal> resource = fetchedResource(mapFile);
    // The destroy goes out just before the read.
    engine->onSend = [&](const std::string& line) {
        if (line.rfind("Destroy", 0) == 0) {
            instant->removeTracker(*tracker);
        }
    };
    // A null restoration callback is passed here, so no expansion policy is set.
    tracker->loadExistingInstantTarget(resource, nullptr, loadSuccess(), loadError());
    tick();
    // Only the Destroy is logged: no map commands follow and no answer reaches the removed
    // tracker.
    EXPECT_EQ(log.take(), Lines{"Destroy " + number(id)});
}

using InstantModuleQueries = InstantModuleFixture;

TEST_F(InstantModuleQueries, AScreenPointIsHitTestedInTheTrackersMap) {
    runtimeValues.setSurfaceSize({640, 480});
    // Angle 0 with surface and frame of the same size keeps screen pixels and frame pixels the
    // same.
    runtimeValues.setCameraToSurfaceAngle(0.0f);
    parameters.cameraValues.setCameraFrameSize({640, 480});
    long id = 0;
    std::unique_ptr<InstantTrackerInternal> tracker = trackingTracker(id);
    // Another module takes the next id: the query still addresses the tracker's map.
    static_cast<void>(plugin->getNextDatasetId());
    ovrix::sdk::Point3D<float> point;
    auto converted = [this, &point](bool hit, ovrix::sdk::Point3D<float> answer) {
        log.add("converted " + std::to_string(hit));
        point = answer;
    };

    struct Case {
        const char* name;
        std::optional<ovrix::sdk::Point3D<float>> hit;
        bool found;
        ovrix::sdk::Point3D<float> expected;
    };
    // A hit at engine (1, 2, 3) reaches the app as (1, 3, -2): x is kept, y takes z, and z takes
    // -y. A miss gives the zero point.
    const std::vector<Case> cases{
        {"hit", ovrix::sdk::Point3D<float>{1.0f, 2.0f, 3.0f}, true, {1.0f, 3.0f, -2.0f}},
        {"miss", std::nullopt, false, {0.0f, 0.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine->script.hit = c.hit;
        engine->factory.hitTests.clear();
        // 10.9 and 20.2 are truncated to pixels 10 and 20 and divided by the frame size: 10/640 =
        // 0.015625 and 20/480 ≈ 0.0417.
        tracker->convertScreenCoordinate({10.9f, 20.2f}, converted);
        EXPECT_EQ(log.take(), Lines{"GetPoint3d " + number(id)});
        ASSERT_EQ(engine->factory.hitTests.size(), 1u);
        EXPECT_EQ(engine->factory.hitTests[0][0], 10.0f / 640.0f) << "the screen point is truncated";
        EXPECT_EQ(engine->factory.hitTests[0][1], 20.0f / 480.0f);
        // The hit test goes out at once, but its answer comes only on the tick.
        tick();
        EXPECT_EQ(log.take(), Lines{"converted " + std::to_string(c.found)});
        EXPECT_NEAR(point.x, c.expected.x, 1e-6f);
        EXPECT_NEAR(point.y, c.expected.y, 1e-6f);
        EXPECT_NEAR(point.z, c.expected.z, 1e-6f);
    }

    // With a zero frame size, the conversion is answered during the call with no hit, and the 7s
    // in `point` are overwritten with zeros.
    parameters.cameraValues.setCameraFrameSize({0, 0});
    point = {7.0f, 7.0f, 7.0f};
    tracker->convertScreenCoordinate({10.9f, 20.2f}, converted);
    EXPECT_EQ(log.take(), Lines{"converted 0"}) << "no frame: answered at once, nothing sent";
    EXPECT_EQ(point.x, 0.0f);
    EXPECT_EQ(point.y, 0.0f);
    EXPECT_EQ(point.z, 0.0f);
}

// A coordinate that is not finite or lies beyond the range of int is no screen position: the
// app hears "no hit" at once and the engine is asked nothing. The largest floats within the
// range still go to the engine, the camera pixel saturated, its fractions finite.
TEST_F(InstantModuleQueries, ScreenPointsBeyondTheRangeOfIntAreAnsweredWithoutAHit) {
    runtimeValues.setSurfaceSize({640, 480});
    // Angle 90 turns the surface against the camera, so screen x and y are not carried straight
    // into the frame's x and y.
    runtimeValues.setCameraToSurfaceAngle(90.0f);
    parameters.cameraValues.setCameraFrameSize({640, 480});
    long id = 0;
    std::unique_ptr<InstantTrackerInternal> tracker = trackingTracker(id);
    engine->script.hit = ovrix::sdk::Point3D<float>{1.0f, 2.0f, 3.0f};
    ovrix::sdk::Point3D<float> point;
    auto converted = [this, &point](bool hit, ovrix::sdk::Point3D<float> answer) {
        log.add("converted " + std::to_string(hit));
        point = answer;
    };

    // Each refused coordinate is NaN, infinite, or beyond int; 2147483648 (2^31) is the first
    // float above INT_MAX.
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* name;
        ovrix::sdk::Point<float> screen;
    } refused[] = {
        {"NaN x", {nan, 20.0f}}, {"NaN y", {10.0f, nan}},  {"+inf", {inf, 20.0f}},
        {"-inf", {10.0f, -inf}}, {"3e9", {3e9f, 20.0f}},   {"-3e9", {10.0f, -3e9f}},
        {"2^31", {2147483648.0f, 0.0f}},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        // Preset to 7s so the assertions show the no-hit answer really writes the zero point.
        point = {7.0f, 7.0f, 7.0f};
        engine->factory.hitTests.clear();
        tracker->convertScreenCoordinate(c.screen, converted);
        EXPECT_EQ(log.take(), Lines{"converted 0"});
        EXPECT_TRUE(engine->factory.hitTests.empty());
        EXPECT_EQ(point.x, 0.0f);
        EXPECT_EQ(point.y, 0.0f);
        EXPECT_EQ(point.z, 0.0f);
        tick();
        EXPECT_EQ(log.take(), Lines{}) << "answered once";
    }

    // 2147483520 is the largest float below 2^31 and -2147483648 is INT_MIN exactly; both are
    // accepted and reach the engine.
    for (const ovrix::sdk::Point<float> screen : {ovrix::sdk::Point<float>{2147483520.0f, -2147483648.0f},
                                                  ovrix::sdk::Point<float>{-2147483648.0f, 2147483520.0f}}) {
        engine->factory.hitTests.clear();
        tracker->convertScreenCoordinate(screen, converted);
        EXPECT_EQ(log.take(), Lines{"GetPoint3d " + number(id)});
        ASSERT_EQ(engine->factory.hitTests.size(), 1u);
        // Each fraction is finite and far beyond 1e5 in size (about 2147483520 / 640 ≈ 3.4e6), so
        // the saturated pixel kept its sign instead of wrapping.
        for (const float fraction : engine->factory.hitTests[0]) {
            EXPECT_TRUE(std::isfinite(fraction)) << fraction;
            EXPECT_GT(std::fabs(fraction), 1e5f) << "far off the frame, not wrapped around";
        }
        tick();
        EXPECT_EQ(log.take(), Lines{"converted 1"});
    }
}

// A hit test the module still owes when it lets go of the tracker (its plug-in going takes the
// tracker from it and clears the tracker's handlers) is answered once, with no hit, whether the
// engine had run it or not; the engine's answer reaches nobody.
TEST_F(InstantModuleQueries, AHitTestOwedWhenTheModuleLetsGoIsAnsweredOnceWithoutAHit) {
    runtimeValues.setSurfaceSize({640, 480});
    parameters.cameraValues.setCameraFrameSize({640, 480});
    engine->script.hit = ovrix::sdk::Point3D<float>{1.0f, 2.0f, 3.0f};
    // The tracker's own 1001 failure for its Tracking state, logged once no module serves it.
    const std::string noModule =
        "stateFailed Tracking failed 1001 com.ovrix.instant_tracker 'No tracking module serves this instant tracker.'";
    // Covers both points a hit test can be owed at: still queued, or already run with its answer
    // not yet delivered.
    for (const bool engineRan : {false, true}) {
        SCOPED_TRACE(engineRan ? "answer recorded, not delivered" : "command queued");
        long id = 0;
        std::unique_ptr<InstantTrackerInternal> tracker = trackingTracker(id);
        tracker->convertScreenCoordinate({10.0f, 20.0f}, [this](bool hit, ovrix::sdk::Point3D<float>) {
            log.add("converted " + std::to_string(hit));
        });
        if (engineRan) {
            // prepareUpdate runs the queued GetPoint3d, so the engine has recorded a hit that
            // update() would otherwise hand out.
            plugin->prepareUpdate();
        }
        // Removing the tracker and then clearing its handlers is what the plug-in does when it
        // goes; the owed hit test is answered with no hit during these calls.
        instant->removeTracker(*tracker);
        tracker->setHandlers(InstantTrackerInternalHandlers());
        EXPECT_EQ(log.take(), (Lines{"GetPoint3d " + number(id), "converted 0", noModule}));
        // The engine's recorded hit reaches nobody on the tick, so the app is answered once.
        tick();
        EXPECT_EQ(log.take(), Lines{}) << "answered once";
    }
}

TEST_F(InstantModuleQueries, ThePointCloudComesOnceInTheAppsAxes) {
    long id = 0;
    std::unique_ptr<InstantTrackerInternal> tracker = trackingTracker(id);
    std::vector<std::vector<ovrix::sdk::Point3D<float>>> clouds;
    auto received = [&](const std::vector<ovrix::sdk::Point3D<float>>& cloud) { clouds.push_back(cloud); };

    // Engine points are turned into the app's axes the same way as hit points: (1, 2, 3) becomes
    // (1, 3, -2).
    engine->script.pointCloud = {{1.0f, 2.0f, 3.0f}, {4.0f, 5.0f, 6.0f}};
    tracker->requestCurrentPointCloud(received);
    // The request goes out at once under the tracker's map id; the cloud arrives only on the tick.
    EXPECT_EQ(log.take(), Lines{"GetPointCloud " + number(id)});
    tick();
    ASSERT_EQ(clouds.size(), 1u);
    const std::vector<std::array<float, 3>> expected{{1.0f, 3.0f, -2.0f}, {4.0f, 6.0f, -5.0f}};
    ASSERT_EQ(clouds[0].size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(clouds[0][i].x, expected[i][0], 1e-6f) << i;
        EXPECT_NEAR(clouds[0][i].y, expected[i][1], 1e-6f) << i;
        EXPECT_NEAR(clouds[0][i].z, expected[i][2], 1e-6f) << i;
    }

    // An empty engine cloud is still delivered as an empty vector, so the callback runs exactly
    // once per request.
    engine->script.pointCloud.clear();
    tracker->requestCurrentPointCloud(received);
    tick();
    ASSERT_EQ(clouds.size(), 2u) << "an engine without points still answers";
    EXPECT_TRUE(clouds[1].empty());
}

TEST_F(InstantModuleQueries, TheStateOfTheLastStepIsWhatBothReadsCopy) {
    // frameId -1 marks that no update step has run yet.
    EXPECT_EQ(instant->getTrackingState().frameId, -1) << "no step yet";
    // Both getters copy the state of the last step, so both report the 42 set before the tick.
    engine->stepState.id = 42;
    tick();
    EXPECT_EQ(instant->getInitializationState().frameId, 42);
    EXPECT_EQ(instant->getTrackingState().frameId, 42);
    EXPECT_EQ(instant->getIdentifier(), "com.ovrix.paviskir_instant_tracking_module");
}

}  // namespace
}  // namespace instant_module_tests
}  // namespace ovrix::universal_sdk::test
