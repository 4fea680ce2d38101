// An instant tracker's update ticks: the initialization pose while Initializing, the instant
// target's start, tracking and stop, the planes while Tracking, the lists a tick returns, and
// the report of setEnabled. Disables from inside a report and from other threads:
// InstantTrackerThreadsTest.
#include "sdk/tracking/trackers/InstantTrackerInternal.h"

#include "tests/sdk/tracking/support/InstantTrackerFixture.h"

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

namespace ovrix::universal_sdk::test {
namespace {

using ovrix::sdk::CameraPosition;
using ovrix::sdk::CameraRenderingParameters;
using ovrix::sdk::InstantTrackingState;
using Events = std::vector<std::string>;
using Ids = std::vector<long>;

// Tests share the fixture's log, observer and module. Each log.take() returns only the events
// recorded since the previous take, so a check sees just what the call before it reported.
class InstantTrackerReportsTest : public InstantTrackerFixture {
protected:
    // Runs one update tick through processState, by default at 90 degrees with the back camera.
    // Results is a tuple read by index: element 0 holds the initialization poses, 1 the instant
    // targets and 2 the planes.
    const InstantTrackerInternal::Results& tick(InstantTrackerInternal& made, const InstantState& state,
                                                CameraRenderingParameters parameters = {90.0f, CameraPosition::Back}) {
        return made.processState(state, parameters);
    }

    // Lists the unique ids of the planes in element 2 of a tick's results, in the order the tick
    // returned them, so a test can compare them with a list such as {1, 2}.
    static Ids planeIds(const InstantTrackerInternal::Results& results) {
        Ids ids;
        for (const PlaneInternal* plane : std::get<2>(results)) {
            ids.push_back(plane->getUniqueId());
        }
        return ids;
    }
};

TEST_F(InstantTrackerReportsTest, InitializingFramesReportOnePoseObjectUpdatedInPlace) {
    const auto made = pairedTracker();
    // On a new tracker an empty state yields three empty lists and reports nothing.
    const InstantTrackerInternal::Results& before = tick(*made, InstantState());
    EXPECT_TRUE(std::get<0>(before).empty());
    EXPECT_TRUE(std::get<1>(before).empty());
    EXPECT_TRUE(std::get<2>(before).empty());
    EXPECT_EQ(log.take(), Events{});

    // In the first frame the fourth argument is 0 and the camera is the back one. The second frame
    // uses 1.5 and the front camera, so the pose checked below must carry the second frame's
    // values.
    tick(*made, instantState(1, false, {planeState(1)}, 0.0f), {0.0f, CameraPosition::Back});
    const InstantTrackerInternal::Results& results =
        tick(*made, instantState(2, false, {planeState(1)}, 1.5f), {90.0f, CameraPosition::Front});
    // No plane is reported while initializing.
    EXPECT_EQ(log.take(), (Events{"begin 1", "pose", "begin 2", "pose"}));
    // The observer records the address of each pose reported. Two equal addresses mean both frames
    // reported one object that was updated in place.
    const std::vector<const void*> poses = observer->poses();
    ASSERT_EQ(poses.size(), 2u);
    EXPECT_EQ(poses[0], poses[1]);
    ASSERT_EQ(std::get<0>(results).size(), 1u);
    const InitializationPoseInternal& pose = *std::get<0>(results).front();
    // The pose in the results, seen as the public InitializationPose, has the same address the
    // observer was given.
    EXPECT_EQ(static_cast<const void*>(&static_cast<const ovrix::sdk::InitializationPose&>(pose)), poses[0]);
    EXPECT_EQ(pose.getModelMatrix()(0, 3), 1.5f);
    EXPECT_EQ(pose.getCameraRenderingParameters().cameraPosition, CameraPosition::Front);
    EXPECT_TRUE(std::get<1>(results).empty()) << "no target before the first tracked frame";
    EXPECT_TRUE(std::get<2>(results).empty());
}

TEST_F(InstantTrackerReportsTest, TrackingFramesReportTheTargetAndItsPlanes) {
    // trackingTracker gives a tracker already in Tracking, so a tracked frame starts a target at
    // once.
    const auto made = trackingTracker();
    struct Frame {
        const char* name;
        InstantState state;
        Events events;
        // The planes the tick returns: those tracked in an earlier frame and this one.
        Ids returnedPlanes;
        // Which startedTracking object the returned target is (0 the first, 1 the second).
        size_t target;
    };
    // A plane first appears as recognized and is only returned from the next tick that tracks it.
    // An untracked frame stops the target and reports the planes lost in reverse id order, then
    // recognized again. Frame 5 starts a second target object, so from then on the expected index
    // is 1. An empty state reports nothing while untracked, but stops a tracked target.
    const Frame frames[] = {
        {"tracked with planes", instantState(1, true, {planeState(1), planeState(2)}),
         {"begin 1", "started", "recognized 1", "recognized 2"}, {}, 0},
        {"tracked again", instantState(2, true, {planeState(1), planeState(2)}),
         {"begin 2", "didTrack", "tracked 1", "tracked 2"}, {1, 2}, 0},
        {"untracked, the planes kept", instantState(3, false, {planeState(1), planeState(2)}),
         {"begin 3", "stopped", "lost 2", "lost 1", "recognized 1", "recognized 2"}, {}, 0},
        {"no entry while not tracked", InstantState(), {}, {}, 0},
        {"tracked once more", instantState(5, true, {planeState(1), planeState(2)}),
         {"begin 5", "started", "tracked 1", "tracked 2"}, {1, 2}, 1},
        {"no entry while tracked", InstantState(), {"stopped", "lost 2", "lost 1"}, {}, 1},
    };
    for (const Frame& frame : frames) {
        SCOPED_TRACE(frame.name);
        const InstantTrackerInternal::Results& results = tick(*made, frame.state);
        EXPECT_EQ(log.take(), frame.events);
        EXPECT_EQ(planeIds(results), frame.returnedPlanes);
        EXPECT_TRUE(std::get<0>(results).empty()) << "no initializing frame yet";
        // Each frame returns exactly one target, even an untracked frame or an empty state.
        ASSERT_EQ(std::get<1>(results).size(), 1u);
        std::vector<const void*> started;
        const std::vector<const void*> targets = observer->targets();
        // Collapses consecutive repeats, so started[i] is the i-th distinct target object the
        // observer saw. For example, addresses A, A, B give started = {A, B}.
        for (size_t i = 0; i < targets.size(); ++i) {
            if (i == 0 || targets[i] != targets[i - 1]) {
                started.push_back(targets[i]);
            }
        }
        // Checks that the index exists before started[frame.target] is read.
        ASSERT_GT(started.size(), frame.target);
        const ovrix::sdk::InstantTarget& returned = *std::get<1>(results).front();
        EXPECT_EQ(static_cast<const void*>(&returned), started[frame.target]);
    }
    // A restarted target is a new object with the pose of its frame; didTrack hands the same one.
    const std::vector<const void*> targets = observer->targets();
    // The three entries are started in frame 1, didTrack in frame 2 and started in frame 5. No
    // entry is added for stopped or for frames without an entry.
    EXPECT_EQ(targets.size(), 3u);
    EXPECT_EQ(targets[0], targets[1]);
    EXPECT_NE(targets[1], targets[2]);
}

TEST_F(InstantTrackerReportsTest, ATrackedTargetTakesEachFramesPoseAndRenderingParameters) {
    const auto made = trackingTracker();
    // The first frame uses 0.5 and angle 0. The second frame's 2.0 and 90 must replace them on the
    // same target.
    tick(*made, instantState(1, true, {}, 0.5f), {0.0f, CameraPosition::Back});
    const InstantTrackerInternal::Results& results =
        tick(*made, instantState(2, true, {planeState(4, 12)}, 2.0f), {90.0f, CameraPosition::Front});
    const InstantTargetInternal& target = *std::get<1>(results).front();
    EXPECT_EQ(target.getModelMatrix()(0, 3), 2.0f);
    EXPECT_EQ(target.getCameraRenderingParameters().cameraToSurfaceAngle, 90.0f);
    EXPECT_TRUE(target.tracked);

    const InstantTrackerInternal::Results& later =
        tick(*made, instantState(3, true, {planeState(4, 3)}, 2.0f), {0.0f, CameraPosition::Back});
    ASSERT_EQ(std::get<2>(later).size(), 1u);
    EXPECT_EQ(std::get<2>(later).front()->getConvexHull().size(), 3u) << "a known plane takes the frame's hull";
    EXPECT_EQ(std::get<2>(later).front()->getCameraRenderingParameters().cameraPosition, CameraPosition::Back);
}

TEST_F(InstantTrackerReportsTest, EnablingOrDisablingReportsATrackedTargetStoppedAndItsPlanesLost) {
    struct Case {
        bool enabled;
        Events events;
    };
    // When a target is tracked, either call reports it stopped and its planes lost in reverse id
    // order. Only disabling also asks the module for Initializing.
    for (const Case& c : {Case{false, {"stopped", "lost 2", "lost 1", "request Initializing"}},
                          Case{true, {"stopped", "lost 2", "lost 1"}}}) {
        SCOPED_TRACE(c.enabled ? "enabled" : "disabled");
        const auto made = trackingTracker();
        tick(*made, instantState(1, true, {planeState(1), planeState(2)}));
        tick(*made, instantState(2, true, {planeState(1), planeState(2)}));
        // Discards the events of the two ticks so that only setEnabled's reports remain.
        log.take();

        made->setEnabled(c.enabled);
        EXPECT_EQ(log.take(), c.events);
        EXPECT_EQ(made->isEnabledInternal(), c.enabled);
        // Reported once: a second call and the next tick say nothing more of them.
        made->setEnabled(c.enabled);
        // A second disable requests Initializing again without reporting the target. A second
        // enable reports nothing.
        EXPECT_EQ(log.take(), c.enabled ? Events{} : Events{"request Initializing"});
        made->setEnabled(true);
        tick(*made, instantState(3, true, {planeState(1)}));
        EXPECT_EQ(log.take(), (Events{"begin 3", "started", "recognized 1"}));
        // Drains the state requests left unanswered in this case, so the module holds none when
        // the next case builds its tracker.
        while (module.takeStateChange()) {
        }
    }

    // Nothing is tracked: nothing to report.
    const auto made = trackingTracker();
    // The only frame is untracked, so no target is started and setEnabled has nothing to stop.
    tick(*made, instantState(1, false, {planeState(1)}));
    log.take();
    made->setEnabled(false);
    EXPECT_EQ(log.take(), Events{"request Initializing"});
    // The state is reported only once completeStateChange answers the pending request.
    completeStateChange();
    EXPECT_EQ(log.take(), Events{"state Initializing"});
    EXPECT_EQ(made->getActiveInstantTrackingState(), InstantTrackingState::Initializing);
}

TEST_F(InstantTrackerReportsTest, WithoutObserverTicksStillKeepTheObjects) {
    // Built directly with two null arguments rather than through the fixture's helpers, then given
    // the module's handlers.
    InstantTrackerInternal made(kEngineIdentifier, nullptr, nullptr);
    made.setHandlers(module.handlers());
    completeStateChange();
    made.setActiveInstantTrackingState(InstantTrackingState::Tracking);
    completeStateChange();
    tick(made, instantState(1, true, {planeState(1)}));
    const InstantTrackerInternal::Results& results = tick(made, instantState(2, true, {planeState(1)}));
    // The tick still returns the target and plane 1.
    EXPECT_EQ(std::get<1>(results).size(), 1u);
    EXPECT_EQ(planeIds(results), Ids{1});
    made.setEnabled(false);
    made.setTrackingPlaneOrientation(10.0f);
    // The log was never taken, so it holds all three requests: from setHandlers, from the change
    // to Tracking and from setEnabled(false). The orientation set while Tracking adds nothing
    // here.
    EXPECT_EQ(log.take(), (Events{"request Initializing", "request Tracking", "request Initializing"}));
}

}  // namespace
}  // namespace ovrix::universal_sdk::test
