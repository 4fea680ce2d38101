// An instant tracker's two states and what its operations do in each: the state changes the
// module completes (or fails), the operations refused while Initializing or while Tracking, the
// parameters set from the configuration, and a tracker that no module serves.
#include "sdk/tracking/trackers/InstantTrackerInternal.h"

#include "tests/sdk/tracking/support/InstantTrackerFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace ovrix::universal_sdk::test {
namespace {

using ovrix::sdk::CallStatus;
using ovrix::sdk::Error;
using ovrix::sdk::InstantTrackingState;
using ovrix::sdk::PlaneFilter;
using ovrix::sdk::TrackerEfficiencyMode;
using Events = std::vector<std::string>;

// Refusals are written as the log shows them: "failed", the code, the domain and the quoted
// message. Codes 1002, 1005, 1009 and 1010 come from the state checks.
const std::string kSaveRefused =
    "failed 1002 com.ovrix.instant_tracker 'Unable to save current instant target. The current state "
    "'Initializing' indicates that no map is currently available that could be stored. Please switch to state "
    "'Tracking' and try again.'";
const std::string kOrientationRefused =
    "failed 1005 com.ovrix.instant_tracker 'Tried to set the tracking plane orientation when not in initialization "
    "state.'";
const std::string kConversionRefused =
    "failed 1009 com.ovrix.instant_tracker 'Could not convert screen coordinate due to being requested in "
    "initialization state. The conversion may only be requested in tracking state.'";
const std::string kPointCloudRefused =
    "failed 1010 com.ovrix.instant_tracker 'Could not provide point cloud data due to being called in "
    "initialization state. The point cloud may only be queried in tracking state.'";
// kNoModule is given when a needed handler is missing. kModuleLetGo is given for a state change
// still pending when the handlers were replaced.
const std::string kNoModule = "failed 1001 com.ovrix.instant_tracker 'No tracking module serves this instant tracker.'";
const std::string kModuleLetGo =
    "failed 1001 com.ovrix.instant_tracker 'The tracking module let go of this instant tracker before it answered.'";

using InstantTrackerStatesTest = InstantTrackerFixture;

TEST_F(InstantTrackerStatesTest, InstallingHandlersRequestsTheCurrentStateWhichOnlyTheCompletionReports) {
    const auto made = tracker();
    EXPECT_EQ(made->getIdentifier(), "InstantTrackerInternal");
    EXPECT_EQ(made->getCVEngineIdentifier(), kEngineIdentifier);
    // setHandlers requests Initializing at once, while "state Initializing" is reported only after
    // the completion.
    made->setHandlers(module.handlers());
    EXPECT_EQ(log.take(), Events{"request Initializing"});
    completeStateChange();
    EXPECT_EQ(log.take(), Events{"state Initializing"});
    EXPECT_EQ(made->getActiveInstantTrackingState(), InstantTrackingState::Initializing);
}

TEST_F(InstantTrackerStatesTest, TrackingIsEnteredWhenTheModuleCompletesTheChangeAndAFailureKeepsTheState) {
    const auto made = pairedTracker();
    made->setActiveInstantTrackingState(InstantTrackingState::Tracking);
    // A failed change is reported with the module's error, and the state stays Initializing.
    completeStateChange(CallStatus::Failure(Error(7, "com.test", "no map")));
    EXPECT_EQ(log.take(), (Events{"request Tracking", "stateFailed Tracking failed 7 com.test 'no map'"}));
    EXPECT_EQ(made->getActiveInstantTrackingState(), InstantTrackingState::Initializing);

    made->setActiveInstantTrackingState(InstantTrackingState::Tracking);
    // Until the module answers the tracker is still initializing.
    made->convertScreenCoordinate({1.0f, 2.0f}, [this](bool, ovrix::sdk::Point3D<float>) { log.add("converted"); });
    EXPECT_EQ(log.take(), (Events{"request Tracking", "error " + kConversionRefused}));
    completeStateChange();
    EXPECT_EQ(log.take(), Events{"state Tracking"});
    EXPECT_EQ(made->getActiveInstantTrackingState(), InstantTrackingState::Tracking);

    // The current state is asked for again, and the module may refuse it.
    made->setActiveInstantTrackingState(InstantTrackingState::Tracking);
    completeStateChange(CallStatus::Failure(Error(8, "com.test", "busy")));
    // Called directly, handleStateChangeFailure reports the failure but leaves the state at
    // Tracking.
    made->handleStateChangeFailure(InstantTrackingState::Initializing, Error(9, "com.test", "platform"));
    EXPECT_EQ(log.take(), (Events{"request Tracking", "stateFailed Tracking failed 8 com.test 'busy'",
                                  "stateFailed Initializing failed 9 com.test 'platform'"}));
    EXPECT_EQ(made->getActiveInstantTrackingState(), InstantTrackingState::Tracking);
}

TEST_F(InstantTrackerStatesTest, OperationsAreRefusedOrForwardedByState) {
    struct Case {
        const char* name;
        std::function<void(InstantTrackerInternal&)> run;
        Events initializing;
        Events tracking;
    };
    // A path inside the fixture's directory, used for the save case and its expected events.
    const std::string path = _dir.file("saved.oxo");
    // Each case lists the events expected while Initializing and while Tracking. Save, conversion
    // and point cloud are refused while Initializing. The orientation change is reported as an
    // error while Tracking, but its handler still hears 30.
    const Case cases[] = {
        {"save",
         [&](InstantTrackerInternal& made) {
             made.saveCurrentInstantTarget(
                 path, [this](const std::string& saved) { log.add("saved " + saved); },
                 [this](const Error& error) { log.add("saveFailed " + describeFailure(error)); });
             // takeSave is empty when the tracker refused the save without asking the module.
             // Otherwise the success and the error are both given, and each reaches its own
             // callback.
             if (RecordingInstantModule::Save save = module.takeSave()) {
                 save.success(path);
                 Error failure(1006, "com.ovrix.computer_vision_interface", "disk full");
                 save.error(failure);
             }
         },
         {"saveFailed " + kSaveRefused},
         {"save " + path, "saved " + path, "saveFailed failed 1006 com.ovrix.computer_vision_interface 'disk full'"}},
        {"conversion",
         [this](InstantTrackerInternal& made) {
             // point.z is cut to an int, so the module's answer shows as "converted 1 1".
             made.convertScreenCoordinate({1.0f, 2.0f}, [this](bool found, ovrix::sdk::Point3D<float> point) {
                 log.add("converted " + std::to_string(found) + " " + std::to_string(static_cast<int>(point.z)));
             });
         },
         {"error " + kConversionRefused},
         {"convert 1 2", "converted 1 1"}},
        {"point cloud",
         [this](InstantTrackerInternal& made) {
             made.requestCurrentPointCloud([this](const std::vector<ovrix::sdk::Point3D<float>>& points) {
                 log.add("points " + std::to_string(points.size()));
             });
         },
         {"error " + kPointCloudRefused},
         {"pointCloud", "points 1"}},
        {"orientation", [](InstantTrackerInternal& made) { made.setTrackingPlaneOrientation(30.0f); },
         {"orientation 30"},
         {"error " + kOrientationRefused, "orientation 30"}},
        {"height", [](InstantTrackerInternal& made) { made.setDeviceHeightAboveGround(1.5f); },
         {"height 1.5"},
         {"height 1.5"}},
        {"can start",
         [this](InstantTrackerInternal& made) { log.add(made.canStartTracking() ? "can" : "cannot"); },
         {"canStart", "can"},
         {"canStart", "can"}},
    };
    // Every case runs in both states, each on a new tracker.
    for (const bool trackingState : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (trackingState ? " while tracking" : " while initializing"));
            const auto made = trackingState ? trackingTracker() : pairedTracker();
            // Handlers under id 1 log each orientation and height the parameters pass on. The
            // height is cut to its first three characters, for example "1.5".
            InstantTrackerInternalParameter& parameters = made->getParameters();
            parameters.addInstantTrackingPlaneOrientationChangedHandler(
                1, [this](float angle) { log.add("orientation " + std::to_string(static_cast<int>(angle))); });
            parameters.addDeviceHeightAboveGroundHandler(
                1, [this](float height) { log.add("height " + std::to_string(height).substr(0, 3)); });
            // Discards the setup events so only the case's own events are compared.
            log.take();
            c.run(*made);
            EXPECT_EQ(log.take(), trackingState ? c.tracking : c.initializing);
            // No operation changes the tracker's state.
            EXPECT_EQ(made->getActiveInstantTrackingState(),
                      trackingState ? InstantTrackingState::Tracking : InstantTrackingState::Initializing);
        }
    }

    // Callbacks the app left empty are not called, whoever answers.
    const auto made = trackingTracker();
    // Every callback is null. The module is still asked, but the answers reach no callback.
    made->saveCurrentInstantTarget(path, nullptr, nullptr);
    RecordingInstantModule::Save save = module.takeSave();
    ASSERT_TRUE(save);
    save.success(path);
    Error failure(1006, "com.ovrix.computer_vision_interface", "disk full");
    save.error(failure);
    made->convertScreenCoordinate({1.0f, 2.0f}, nullptr);
    made->requestCurrentPointCloud(nullptr);
    EXPECT_EQ(log.take(), (Events{"save " + path, "convert 1 2", "pointCloud"}));
    // With the module's canStart answer set to a failure, canStartTracking returns false.
    module.canStart = CallStatus::Failure(Error(3, "com.test", "too little texture"));
    EXPECT_FALSE(made->canStartTracking());
}

// What an app may pass by mistake: each refused with an error of its own, the module not asked,
// the tracker's values and state as they were.
TEST_F(InstantTrackerStatesTest, SettingsOutOfRangeAreAnsweredWithAnErrorAndChangeNothing) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::function<void(InstantTrackerInternal&)> run;
        std::string answer;
    };
    // The accepted height range is 0.01 to 1000. The case 0.0099 sits just under the lower end.
    const std::string heightRange = " refused: it must be a number of metres from 0.01 to 1000.'";
    const Case cases[] = {
        {"height 0", [](InstantTrackerInternal& t) { t.setDeviceHeightAboveGround(0.0f); },
         "error failed 1011 com.ovrix.instant_tracker 'Device height above ground 0" + heightRange},
        {"height -1", [](InstantTrackerInternal& t) { t.setDeviceHeightAboveGround(-1.0f); },
         "error failed 1011 com.ovrix.instant_tracker 'Device height above ground -1" + heightRange},
        {"height 1e30", [](InstantTrackerInternal& t) { t.setDeviceHeightAboveGround(1e30f); },
         "error failed 1011 com.ovrix.instant_tracker 'Device height above ground 1e+30" + heightRange},
        {"height NaN", [nan](InstantTrackerInternal& t) { t.setDeviceHeightAboveGround(nan); },
         "error failed 1011 com.ovrix.instant_tracker 'Device height above ground nan" + heightRange},
        {"height just under 1 cm", [](InstantTrackerInternal& t) { t.setDeviceHeightAboveGround(0.0099f); },
         "error failed 1011 com.ovrix.instant_tracker 'Device height above ground 0.0099" + heightRange},
        {"angle NaN", [nan](InstantTrackerInternal& t) { t.setTrackingPlaneOrientation(nan); },
         "error failed 1012 com.ovrix.instant_tracker 'Tracking plane orientation nan refused: it must be a finite "
         "number of degrees.'"},
        {"angle infinite", [infinity](InstantTrackerInternal& t) { t.setTrackingPlaneOrientation(-infinity); },
         "error failed 1012 com.ovrix.instant_tracker 'Tracking plane orientation -inf refused: it must be a finite "
         "number of degrees.'"},
        {"state 7", [](InstantTrackerInternal& t) { t.setActiveInstantTrackingState(static_cast<InstantTrackingState>(7)); },
         "stateFailed 7 failed 1013 com.ovrix.instant_tracker 'Instant tracking state 7 refused: it is neither "
         "Initializing (0) nor Tracking (1).'"},
        {"state -1", [](InstantTrackerInternal& t) { t.setActiveInstantTrackingState(static_cast<InstantTrackingState>(-1)); },
         "stateFailed -1 failed 1013 com.ovrix.instant_tracker 'Instant tracking state -1 refused: it is neither "
         "Initializing (0) nor Tracking (1).'"},
    };
    // Each bad value is tried in both states.
    for (const bool trackingState : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (trackingState ? " while tracking" : " while initializing"));
            const auto made = trackingState ? trackingTracker() : pairedTracker();
            // Known values are set first, so the checks can show that nothing changed. The
            // orientation is set only while Initializing because Tracking refuses it, which is why
            // 0 is expected in Tracking.
            made->setDeviceHeightAboveGround(1.25f);
            if (!trackingState) {
                made->setTrackingPlaneOrientation(20.0f);
            }
            InstantTrackerInternalParameter& parameters = made->getParameters();
            parameters.addInstantTrackingPlaneOrientationChangedHandler(
                1, [this](float angle) { log.add("orientation " + std::to_string(angle)); });
            parameters.addDeviceHeightAboveGroundHandler(1, [this](float height) { log.add("height " + std::to_string(height)); });
            log.take();
            c.run(*made);
            // The single event is the error. Neither handler hears a change.
            EXPECT_EQ(log.take(), Events{c.answer});
            EXPECT_EQ(parameters.getDeviceHeightAboveGround(), 1.25f);
            EXPECT_EQ(parameters.getInstantTrackingPlaneOrientation(), trackingState ? 0.0f : 20.0f);
            EXPECT_EQ(made->getActiveInstantTrackingState(),
                      trackingState ? InstantTrackingState::Tracking : InstantTrackingState::Initializing);
        }
    }

    // The ends of the range are taken.
    const auto made = pairedTracker();
    InstantTrackerInternalParameter& parameters = made->getParameters();
    parameters.addDeviceHeightAboveGroundHandler(1, [this](float height) { log.add("height " + std::to_string(height)); });
    log.take();
    // Both ends of the height range are taken. The angle -720 is taken too, since angles are only
    // checked for being finite.
    made->setDeviceHeightAboveGround(0.01f);
    made->setDeviceHeightAboveGround(1000.0f);
    made->setTrackingPlaneOrientation(-720.0f);
    // std::to_string writes six decimals. No orientation handler is installed here, so only the
    // heights are logged.
    EXPECT_EQ(log.take(), (Events{"height 0.010000", "height 1000.000000"}));
    EXPECT_EQ(parameters.getInstantTrackingPlaneOrientation(), -720.0f);
}

TEST_F(InstantTrackerStatesTest, TheConfigurationSetsTheParametersAtConstruction) {
    struct Case {
        const char* name;
        std::function<void(InstantTrackerConfigurationInternal&)> configure;
        bool planeDetection;
        bool convexHull;
        PlaneFilter filter;
    };
    // The first case gives the defaults: no plane detection, no hull, and the HorizontalUpward
    // filter.
    const Case cases[] = {
        {"defaults", [](InstantTrackerConfigurationInternal&) {}, false, false, PlaneFilter::HorizontalUpward},
        {"planes", [](InstantTrackerConfigurationInternal& settings) { settings.enablePlaneDetection(nullptr); },
         true, false, PlaneFilter::HorizontalUpward},
        {"planes with hulls and filter 9",
         [](InstantTrackerConfigurationInternal& settings) {
             settings.enablePlaneDetection([](ovrix::sdk::PlaneDetectionConfiguration& planes) {
                 // The two filters combined are expected to read back as PlaneFilter 9.
                 planes.setPlaneFilter(PlaneFilter::HorizontalUpward | PlaneFilter::Arbitrary);
                 planes.enableConvexHull();
             });
         },
         true, true, static_cast<PlaneFilter>(9)},
        {"plane detection enabled twice",
         [](InstantTrackerConfigurationInternal& settings) {
             // Enabling plane detection again replaces the earlier settings: the hull stays off
             // and the filter becomes Vertical.
             settings.enablePlaneDetection(nullptr);
             settings.enablePlaneDetection([](ovrix::sdk::PlaneDetectionConfiguration& planes) {
                 planes.setPlaneFilter(PlaneFilter::Vertical);
             });
         },
         true, false, PlaneFilter::Vertical},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto settings = configuration();
        c.configure(*settings);
        const auto made = tracker(settings);
        const InstantTrackerInternalParameter& parameters = made->getParameters();
        EXPECT_EQ(parameters.isPlaneDetectionEnabled(), c.planeDetection);
        EXPECT_EQ(parameters.isConvexHullEnabled(), c.convexHull);
        EXPECT_EQ(parameters.getPlaneFilter(), c.filter);
        // Whatever the case, height starts at 1.0 and orientation at 0.
        EXPECT_EQ(parameters.getDeviceHeightAboveGround(), 1.0f);
        EXPECT_EQ(parameters.getInstantTrackingPlaneOrientation(), 0.0f);
    }

    const auto settings = configuration();
    settings->setDeviceHeightAboveGround(1.5f);
    settings->setTrackingPlaneOrientation(30.0f);
    settings->setTESSELEnabled(true);
    settings->setTrackerEfficiencyMode(TrackerEfficiencyMode::EnergySaving);
    const auto made = tracker(settings);
    EXPECT_TRUE(made->isTESSELEnabled());
    EXPECT_EQ(made->getTrackerEfficiencyMode(), TrackerEfficiencyMode::EnergySaving);
    // Both values are set already: a module's handler hears them as it registers.
    std::vector<float> heard;
    InstantTrackerInternalParameter& parameters = made->getParameters();
    // Registering a handler calls it at once with the current value, here 1.5 and then 30.
    parameters.addDeviceHeightAboveGroundHandler(7, [&heard](float height) { heard.push_back(height); });
    parameters.addInstantTrackingPlaneOrientationChangedHandler(7, [&heard](float angle) { heard.push_back(angle); });
    EXPECT_EQ(heard, (std::vector<float>{1.5f, 30.0f}));
    // A handler under the same id replaces the earlier one; an empty one removes it.
    parameters.addDeviceHeightAboveGroundHandler(7, [&heard](float height) { heard.push_back(-height); });
    made->setDeviceHeightAboveGround(2.0f);
    parameters.addInstantTrackingPlaneOrientationChangedHandler(7, nullptr);
    made->setTrackingPlaneOrientation(45.0f);
    parameters.removeDeviceHeightAboveGroundHandler(7);
    made->setDeviceHeightAboveGround(3.0f);
    EXPECT_EQ(heard, (std::vector<float>{1.5f, 30.0f, -1.5f, -2.0f}));
    EXPECT_EQ(parameters.getDeviceHeightAboveGround(), 3.0f);
    EXPECT_EQ(parameters.getInstantTrackingPlaneOrientation(), 45.0f);
}

// Loading without a module: InstantTrackerRestoreTest.
TEST_F(InstantTrackerStatesTest, WhatNeedsAMissingHandlerFailsWith1001AndNothingThrows) {
    const auto unpaired = tracker();
    // With no module, canStartTracking is false.
    EXPECT_FALSE(unpaired->canStartTracking());
    unpaired->setActiveInstantTrackingState(InstantTrackingState::Tracking);
    unpaired->setEnabled(false);
    // Both state requests fail with 1001, including the Initializing request made by
    // setEnabled(false).
    EXPECT_EQ(log.take(), (Events{"stateFailed Tracking " + kNoModule, "stateFailed Initializing " + kNoModule}));
    EXPECT_EQ(unpaired->getActiveInstantTrackingState(), InstantTrackingState::Initializing);

    // A module that serves state changes only: Tracking is reached, the rest fails.
    InstantTrackerInternalHandlers stateOnly = module.handlers();
    // Keeps only the state change handler, passed as the second argument, and leaves the other
    // five null.
    stateOnly = InstantTrackerInternalHandlers(nullptr, stateOnly.changeInstantTrackingStateHandler, nullptr, nullptr,
                                               nullptr, nullptr);
    const auto made = tracker();
    made->setHandlers(stateOnly);
    completeStateChange();
    made->setActiveInstantTrackingState(InstantTrackingState::Tracking);
    completeStateChange();
    log.take();
    EXPECT_FALSE(made->canStartTracking());
    made->saveCurrentInstantTarget(
        "map.oxo", [this](const std::string&) { log.add("saved"); },
        [this](const Error& error) { log.add("saveFailed " + describeFailure(error)); });
    made->convertScreenCoordinate({1.0f, 2.0f}, [this](bool, ovrix::sdk::Point3D<float>) { log.add("converted"); });
    made->requestCurrentPointCloud([this](const std::vector<ovrix::sdk::Point3D<float>>&) { log.add("points"); });
    // Each remaining operation fails with 1001. Save reports through its error callback, while
    // conversion and point cloud report as "error" events.
    EXPECT_EQ(log.take(), (Events{"saveFailed " + kNoModule, "error " + kNoModule, "error " + kNoModule}));
    // The failures leave the tracker in Tracking.
    EXPECT_EQ(made->getActiveInstantTrackingState(), InstantTrackingState::Tracking);
}

// A module that lets go of the tracker drops what it has not answered: the tracker answers it, a
// hit test once with no hit, a state change (while the tracker lives) with 1001; what the old
// handlers answer afterwards reaches nobody. A hit test the module lets go of during the call is
// answered at once.
TEST_F(InstantTrackerStatesTest, RequestsTheModuleLetsGoOfUnansweredAreAnsweredOnceByTheTracker) {
    struct Case {
        const char* name;
        // How the module lets go of the tracker; false when the tracker itself went.
        std::function<bool(std::unique_ptr<InstantTrackerInternal>&)> letGo;
        Events heard;
    };
    const Case cases[] = {
        {"handlers replaced",
         [](std::unique_ptr<InstantTrackerInternal>& made) {
             made->setHandlers(InstantTrackerInternalHandlers());
             return true;
         },
         {"converted 0 0", "stateFailed Initializing " + kModuleLetGo, "stateFailed Tracking " + kNoModule}},
        {"taken by the module again",
         [this](std::unique_ptr<InstantTrackerInternal>& made) {
             made->setHandlers(module.handlers());
             return true;
         },
         {"converted 0 0", "stateFailed Initializing " + kModuleLetGo, "request Tracking"}},
        {"tracker gone",
         [](std::unique_ptr<InstantTrackerInternal>& made) {
             made.reset();
             return false;
         },
         {"converted 0 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto made = trackingTracker();
        // Held keeps the conversion's answer pending in the module.
        module.conversions = RecordingInstantModule::Conversions::Held;
        made->convertScreenCoordinate({1.0f, 2.0f}, [this](bool found, ovrix::sdk::Point3D<float> point) {
            log.add("converted " + std::to_string(found) + " " + std::to_string(static_cast<int>(point.z)));
        });
        // The change to Initializing is left pending as well.
        made->setActiveInstantTrackingState(InstantTrackingState::Initializing);
        EXPECT_EQ(log.take(), (Events{"convert 1 2", "request Initializing"}));

        const bool lives = c.letGo(made);
        // Letting go answers the held conversion with no hit at z 0 and fails the pending change
        // with kModuleLetGo. The tracker then asks again for Tracking, which is refused with 1001
        // without handlers and sent to the module when it has them. A destroyed tracker answers
        // only the conversion.
        EXPECT_EQ(log.take(), c.heard);
        // The old handlers answer late: nobody hears it.
        const RecordingInstantModule::Conversion conversion = module.takeConversion();
        ASSERT_TRUE(conversion);
        // These are the module's late answers to the old requests.
        conversion(true, {1.0f, 2.0f, 1.0f});
        completeStateChange();
        EXPECT_EQ(log.take(), Events{});
        if (lives) {
            // The change to Initializing failed, so the tracker is still in Tracking.
            EXPECT_EQ(made->getActiveInstantTrackingState(), InstantTrackingState::Tracking);
        }
        // What the tracker asks of handlers that serve it is the module's to answer.
        while (module.takeStateChange()) {
        }
        module.conversions = RecordingInstantModule::Conversions::Answered;
    }

    const auto made = trackingTracker();
    // Dropped lets go of the conversion during the call itself, so it is answered at once with no
    // hit.
    module.conversions = RecordingInstantModule::Conversions::Dropped;
    made->convertScreenCoordinate({1.0f, 2.0f}, [this](bool found, ovrix::sdk::Point3D<float> point) {
        log.add("converted " + std::to_string(found) + " " + std::to_string(static_cast<int>(point.z)));
    });
    EXPECT_EQ(log.take(), (Events{"convert 1 2", "converted 0 0"}));
    // Puts the module back to Answered, as the loop does after each case.
    module.conversions = RecordingInstantModule::Conversions::Answered;
}

}  // namespace
}  // namespace ovrix::universal_sdk::test
