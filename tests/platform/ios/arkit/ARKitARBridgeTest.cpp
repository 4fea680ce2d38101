/*
 * Drives ARKitARBridgePluginModule through scripted ARKit sessions and checks what AR bridges and
 * their state recorders see. The fixture builds one OXARKitTracker, hands it to the module, and
 * attaches ARBridgeInternal objects by hand. Tracking changes, interruptions and failures are
 * pushed into the tracker's session, and the main queue is drained before results are read.
 * Session states are checked as the integer codes a SessionStateRecorder collects, and the system
 * log is compared line for line. Camera pose, raycasts and session reset are checked against the
 * session's current frame and its recorded queries, pauses and runs.
 */
#include "platform/ios/arkit/ARKitARBridgePluginModule.h"

#include "platform/compat/arkit/ARError.h"
#include "platform/compat/arkit/ARSession.h"
#include "platform/compat/dispatch/queue.h"
#include "platform/compat/foundation/NSLog.h"
#include "platform/compat/uikit/UIScreen.h"
#include "platform/ios/arkit/OXARKitTracker.h"
#include "sdk/tracking/ar_bridge/ARBridgeInternal.h"
#include "tests/platform/ios/support/ARKitFrameScripts.h"
#include "tests/platform/ios/support/ARKitPluginHarness.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using ovrix::ios::ARKitARBridgePluginModule;
using ovrix::ios::test::FrameSetup;
using ovrix::ios::test::makeFrame;
using ovrix::ios::test::translation;
using ovrix::sdk::ARBridgeSessionState;
using ovrix::universal_sdk::ARBridgeInternal;

using StateRecorder = ovrix::ios::test::SessionStateRecorder;

class ARKitARBridge : public ::testing::Test {
protected:
    // Clears the system log first because the tests compare its lines exactly.
    ARKitARBridge() { ovrix::compat::clearSystemLog(); }
    ~ARKitARBridge() override {
        // Drains the main queue before resetting the screen and log, so anything still queued runs
        // against this test's state rather than the next one's.
        ovrix::compat::drainMainQueue();
        ovrix::compat::resetMainScreen();
        ovrix::compat::clearSystemLog();
    }

    // A bridge over no plug-in, attached by hand.
    std::unique_ptr<ARBridgeInternal> attach(const std::shared_ptr<StateRecorder>& recorder) {
        // The bridge has no plug-in objects and reports to `recorder`; a null recorder, as one
        // test passes, gives a bridge with nothing listening.
        auto bridge = std::make_unique<ARBridgeInternal>(nullptr, nullptr, recorder);
        module.addARBridge(*bridge);
        return bridge;
    }
    void changeTrackingState(ARTrackingState state, ARTrackingStateReason reason) {
        ARCameraScript camera;
        camera.trackingState = state;
        camera.trackingStateReason = reason;
        // Delivers the change through the session, then drains the main queue so whatever the
        // change queued there has run before the caller checks the recorder.
        ovrix::compat::changeTrackingState(tracker->arSession(), std::make_shared<ARCamera>(camera));
        ovrix::compat::drainMainQueue();
    }
    // Only sets the current frame; pose and raycast calls read it directly, without a drain.
    void showFrame(const FrameSetup& setup) { ovrix::compat::setCurrentFrame(tracker->arSession(), makeFrame(setup)); }

    // Declared before `module` so it is built first and can be handed to the module's constructor.
    std::shared_ptr<OXARKitTracker> tracker = OXARKitTracker::init();
    ARKitARBridgePluginModule module{tracker};
    std::shared_ptr<StateRecorder> recorder = std::make_shared<StateRecorder>();
};

// Checks the static conversion alone, from raw integers, with no session or bridge involved.
TEST(ARKitARBridgeStates, ConvertsEveryTrackingStateAndReason) {
    struct Case {
        NSInteger state;
        NSInteger reason;
        int expected;
    };
    // Each row is state, reason, expected code. State 0 gives 1 and state 2 gives 5 whatever the
    // reason; state 1 gives 2, 3 or 4 by reason, and 0 for reasons 0 and 5; states 3 and -1 give
    // 0.
    const Case cases[] = {
        {0, 0, 1}, {0, 3, 1}, {2, 0, 5}, {2, 4, 5}, {1, 1, 2}, {1, 2, 3}, {1, 3, 4},
        {1, 4, 2}, {1, 5, 0}, {1, 0, 0}, {3, 1, 0}, {-1, 0, 0},
    };
    for (const Case& c : cases) {
        // The casts let out-of-range integers such as 3 and -1 reach the converter as enum values.
        EXPECT_EQ(static_cast<int>(ARKitARBridgePluginModule::convertARKitTrackingState(
                      static_cast<ARTrackingState>(c.state), static_cast<ARTrackingStateReason>(c.reason))),
                  c.expected)
            << "state " << c.state << " reason " << c.reason;
    }
}

TEST_F(ARKitARBridge, ReportsEachChangeOfTheSessionStateOnce) {
    EXPECT_EQ(module.getIdentifier(), "com.ovrix.arbridge");
    const auto bridge = attach(recorder);
    // A freshly attached bridge has not heard from the session yet.
    EXPECT_EQ(bridge->getSessionState(), ARBridgeSessionState::NotInitialized);

    changeTrackingState(ARTrackingStateLimited, ARTrackingStateReasonInitializing);
    changeTrackingState(ARTrackingStateLimited, ARTrackingStateReasonRelocalizing);
    // Initializing and Relocalizing both convert to 2, so the second change is not reported again
    // and the recorder holds one entry.
    EXPECT_EQ(recorder->states, (std::vector<int>{2}));

    // States ARKit should never send are logged and change nothing.
    changeTrackingState(ARTrackingStateLimited, ARTrackingStateReasonNone);
    changeTrackingState(static_cast<ARTrackingState>(9), ARTrackingStateReasonNone);
    EXPECT_EQ(recorder->states, (std::vector<int>{2}));
    EXPECT_EQ(bridge->getSessionState(), ARBridgeSessionState::LimitedInitializing);
    // One log line per rejected change, in order: the limited state without a reason first, then
    // the unknown state 9.
    EXPECT_EQ(ovrix::compat::systemLogLines(),
              (std::vector<std::string>{"Illegal limited tracking state reason.", "Unexpected Session State."}));

    changeTrackingState(ARTrackingStateLimited, ARTrackingStateReasonExcessiveMotion);
    // Two interruptions in a row: the second gives the same state and is not reported, so only one
    // 6 appears below.
    ovrix::compat::interrupt(tracker->arSession());
    ovrix::compat::drainMainQueue();
    ovrix::compat::interrupt(tracker->arSession());
    ovrix::compat::drainMainQueue();
    changeTrackingState(ARTrackingStateNormal, ARTrackingStateReasonNone);
    changeTrackingState(ARTrackingStateNotAvailable, ARTrackingStateReasonNone);
    // Trace: excessive motion gives 3, the first interruption 6, normal tracking 5, and
    // not-available 1, which the bridge holds as NotSupported.
    EXPECT_EQ(recorder->states, (std::vector<int>{2, 3, 6, 5, 1}));
    EXPECT_EQ(bridge->getSessionState(), ARBridgeSessionState::NotSupported);
}

TEST_F(ARKitARBridge, DetachingEndsTheSessionOnceAndANewBridgeStartsAgain) {
    auto bridge = attach(recorder);
    changeTrackingState(ARTrackingStateNormal, ARTrackingStateReasonNone);
    // Removing the bridge reports one more code, 7, to its recorder after the 5 from normal
    // tracking.
    module.removeARBridge(*bridge);
    EXPECT_EQ(recorder->states, (std::vector<int>{5, 7}));

    // Camera access refused ends every observer's session: this module has none left to hear.
    ovrix::compat::fail(tracker->arSession(), NSError(ARErrorDomain, ARErrorCodeCameraUnauthorized));
    ovrix::compat::drainMainQueue();
    // Calls the module's session callbacks directly, bypassing the session; the removed bridge's
    // recorder still gains nothing.
    module.sessionDidChangeTrackingState(ARTrackingStateNormal, ARTrackingStateReasonNone);
    module.sessionWasInterrupted();
    module.sessionDidEnd();
    EXPECT_EQ(recorder->states, (std::vector<int>{5, 7}));

    const auto again = std::make_shared<StateRecorder>();
    const auto second = attach(again);
    // A bridge attached after the failure starts at NotInitialized and hears the next change.
    EXPECT_EQ(second->getSessionState(), ARBridgeSessionState::NotInitialized);
    changeTrackingState(ARTrackingStateNormal, ARTrackingStateReasonNone);
    EXPECT_EQ(again->states, (std::vector<int>{5}));
    // The detached bridge's recorder gains nothing from the second bridge's session.
    EXPECT_EQ(recorder->states, (std::vector<int>{5, 7}));

    // Another bridge's removal leaves the attached one alone.
    module.removeARBridge(*bridge);
    EXPECT_EQ(again->states, (std::vector<int>{5, 7}));
    changeTrackingState(ARTrackingStateNotAvailable, ARTrackingStateReasonNone);
    EXPECT_EQ(again->states, (std::vector<int>{5, 7}));
}

TEST_F(ARKitARBridge, WithoutABridgeOrObserverNothingIsReported) {
    changeTrackingState(ARTrackingStateNormal, ARTrackingStateReasonNone);
    // With no bridge attached the module's own state stays at NotInitialized.
    EXPECT_EQ(module.getSessionState(), ARBridgeSessionState::NotInitialized);

    const auto silent = attach(nullptr);
    changeTrackingState(ARTrackingStateNormal, ARTrackingStateReasonNone);
    // A bridge with a null recorder does not move the module's state either.
    EXPECT_EQ(module.getSessionState(), ARBridgeSessionState::NotInitialized);
    // Removed while `silent` still exists, before it is destroyed at the end of the test.
    module.removeARBridge(*silent);
}

TEST_F(ARKitARBridge, ThePoseIsTheCameraTransformOnceARKitHasACamera) {
    const auto notStarted = module.getTrackedCameraPose();
    // Before any frame the pose call fails with ARKit domain error 1001.
    ASSERT_FALSE(notStarted.status.success);
    EXPECT_EQ(notStarted.status.error.getCode(), 1001);
    EXPECT_EQ(notStarted.status.error.getDomain(), "com.ovrix.arkit");
    EXPECT_EQ(notStarted.status.error.getMessage(), "ARKit did not start yet.");

    FrameSetup setup;
    // A frame without a camera still counts as not started.
    setup.camera.reset();
    showFrame(setup);
    EXPECT_EQ(module.getTrackedCameraPose().status.error.getCode(), 1001);

    ARCameraScript camera;
    camera.transform = ovrix::ios::test::turnedY(0.3f, 1, 2, 3);
    // The bottom-right entry is set to 0.5 so the check below also covers the fourth row, which a
    // rigid transform would leave at 1.
    camera.transform.columns[3].w = 0.5f;
    setup.camera = camera;
    showFrame(setup);
    const auto bridge = attach(recorder);
    changeTrackingState(ARTrackingStateNormal, ARTrackingStateReasonNone);
    const auto pose = bridge->getTrackedCameraPose();
    ASSERT_TRUE(pose.status.success);
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            // pose.value(r, c) must equal row r of column c of the camera transform: all sixteen
            // values are copied unchanged.
            EXPECT_EQ(pose.value(r, c), camera.transform.columns[c][static_cast<std::size_t>(r)]) << r << "," << c;
        }
    }
}

TEST_F(ARKitARBridge, RaycastsPreferPlanesAndAskForFeaturePointsOnlyWithoutThem) {
    const auto notStarted = module.performRaycast({10, 10});
    EXPECT_EQ(notStarted.status.error.getCode(), 1001);

    FrameSetup planeAndPoint;
    // Two plane hits; the result below comes from the first, (1, 2, 3), alone.
    planeAndPoint.hits.planes = {translation(1, 2, 3), translation(7, 7, 7)};
    planeAndPoint.hits.featurePoints = {translation(4, 5, 6)};
    showFrame(planeAndPoint);
    const auto plane = module.performRaycast({375, 667});
    ASSERT_TRUE(plane.status.success);
    // The plane hit's translation (x, y, z) = (1, 2, 3) comes back as (z, y, -x) = (3, 2, -1).
    EXPECT_EQ(plane.value.x, 3);
    EXPECT_EQ(plane.value.y, 2);
    EXPECT_EQ(plane.value.z, -1);
    // prepareUpdate returns the session's frame with the hit-test queries made on it: one plane
    // query, type 16, because a plane was hit.
    auto queries = tracker->prepareUpdate()->hitTestQueries();
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0].types, 16u);
    // (375, 667) became (0.5, 0.5): the query takes a point normalised to the screen.
    EXPECT_DOUBLE_EQ(queries[0].point.x, 0.5);
    EXPECT_DOUBLE_EQ(queries[0].point.y, 0.5);

    FrameSetup pointOnly;
    pointOnly.hits.featurePoints = {translation(4, 5, 6)};
    showFrame(pointOnly);
    const auto point = module.performRaycast({0, 0});
    ASSERT_TRUE(point.status.success);
    // Feature point (4, 5, 6) maps the same way, to (6, 5, -4).
    EXPECT_EQ(point.value.x, 6);
    EXPECT_EQ(point.value.y, 5);
    EXPECT_EQ(point.value.z, -4);
    queries = tracker->prepareUpdate()->hitTestQueries();
    // With no plane hit, a second query of type 1 asks for feature points.
    ASSERT_EQ(queries.size(), 2u);
    EXPECT_EQ(queries[0].types, 16u);
    EXPECT_EQ(queries[1].types, 1u);

    showFrame(FrameSetup{});
    const auto none = module.performRaycast({0, 0});
    // Neither kind hit: error 1003 and an all-zero point.
    ASSERT_FALSE(none.status.success);
    EXPECT_EQ(none.status.error.getCode(), 1003);
    EXPECT_EQ(none.status.error.getMessage(), "Could not find a plane or feature point at the given screen point.");
    EXPECT_EQ(none.value.x, 0);
    EXPECT_EQ(none.value.y, 0);
    EXPECT_EQ(none.value.z, 0);
}

TEST_F(ARKitARBridge, RaycastsTurnTheScreenPointByTheCameraToSurfaceAngle) {
    // 200 x 100 pixels: (40, 70) is (0.2, 0.7) of the screen.
    ovrix::compat::setMainScreen(CGRectMake(0, 0, 100, 50), 2);
    struct Case {
        float angle;
        double x, y;
    };
    // Each case is angle, expected x, expected y. From (0.2, 0.7), 90 gives (y, 1 - x) = (0.7,
    // 0.8), 270 gives (1 - y, x) = (0.3, 0.2), and -90 behaves as 270.
    for (const Case& c : {Case{0, 0.2, 0.7}, Case{90, 0.7, 0.8}, Case{270, 0.3, 0.2}, Case{-90, 0.3, 0.2}}) {
        // A fresh empty frame each time, so queries[0] is this case's own first query.
        showFrame(FrameSetup{});
        module.setCameraToSurfaceAngle(c.angle);
        module.performRaycast({40, 70});
        const auto queries = tracker->prepareUpdate()->hitTestQueries();
        ASSERT_FALSE(queries.empty());
        EXPECT_NEAR(queries[0].point.x, c.x, 1e-6) << c.angle;
        EXPECT_NEAR(queries[0].point.y, c.y, 1e-6) << c.angle;
    }

    ovrix::compat::setMainScreen(std::nullopt);
    const auto noScreen = module.performRaycast({40, 70});
    // Without a main screen the point cannot be normalised: error 1004.
    EXPECT_EQ(noScreen.status.error.getCode(), 1004);
    ovrix::compat::setMainScreen(CGRectMake(0, 0, 0, 50), 2);
    // A zero-width screen gives the same 1004.
    EXPECT_EQ(module.performRaycast({40, 70}).status.error.getCode(), 1004);
}

TEST_F(ARKitARBridge, ResetPausesAndRunsTheSessionWithTrackingResetAndAnchorsRemoved) {
    const auto bridge = attach(recorder);
    changeTrackingState(ARTrackingStateNormal, ARTrackingStateReasonNone);
    // Reset must leave exactly one pause and one run on the session, the run with options 15 and
    // the tracker's own configuration.
    bridge->resetSession();
    EXPECT_EQ(tracker->arSession()->pauseCount(), 1u);
    const auto runs = tracker->arSession()->runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].options, 15u);
    EXPECT_EQ(runs[0].configuration, tracker->arConfig());
}

}  // namespace
