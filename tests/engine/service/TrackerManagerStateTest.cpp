// What the tracker manager writes into a step's state: the working initialiser's target, the
// targets of the trackers that ran on the last frames, and the target states the plane
// reconstruction is told about.
#include "engine/service/TrackerManager.h"

#include "engine/image_tracking/ServiceStatus.h"
#include "engine/image_tracking/State.h"
#include "engine/loader/MapManager.h"
#include "engine/planes/ReconstructionInterface.h"
#include "engine/service/RecognizerService.h"
#include "engine/service/TimingManager.h"
#include "tests/engine/service/support/ServiceDoubles.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace keldra {
namespace {

using test::RecordingInitializer;
using test::RecordingTracker;

class TrackerManagerStateTest : public ::testing::Test {
protected:
    // Frame 9 is the manager's last run frame, so a tracker whose lastFrameId is 9 counts as
    // having run on the last frames and one at 8 does not.
    TrackerManagerStateTest() { manager.lastRunFrame.lastFrameId = 9; }

    // A tracker of `datasetId` named `name` (its target's name too) that last ran on frame
    // `lastFrameId`; `pose0` marks its pose.
    std::shared_ptr<RecordingTracker> tracker(const std::string& name, std::int64_t datasetId, bool running,
                                              std::int64_t lastFrameId, float pose0 = 1.0f) {
        // All trackers and initialisers in a test share one journal.
        auto made = std::make_shared<RecordingTracker>(name, TrackerType::ImageTarget, datasetId, running, journal);
        made->trackerName = name;
        made->lastFrameId = lastFrameId;
        made->state.targetProperties.name = name;
        made->state.poseMatrix[0] = pose0;
        // The tracker goes straight into the manager's list, where updateState reads it; the
        // returned pointer lets a test change it afterwards.
        manager.trackers.push_back(made);
        return made;
    }

    std::vector<std::string> journal;
    TimingManager timing;
    ServiceStatus status;
    std::shared_ptr<CollectionManager> collections = std::make_shared<MapManager>();
    std::shared_ptr<RecognizerService> recognizer = std::make_shared<RecognizerService>(collections);
    std::shared_ptr<ReconstructionInterface> reconstruction;
    // Members are built in declaration order, so the manager is declared last and every service it
    // takes already exists. The ReconstructionInterface pointer starts empty; the third test
    // assigns it after construction and expects the manager to use it.
    TrackerManager manager{timing, status, collections, recognizer, reconstruction};
};

// Of the four trackers, only those that are running and whose lastFrameId equals the last run
// frame are written, grouped first by dataset id and then by target name. The result is two
// datasets with one target each.
TEST_F(TrackerManagerStateTest, OnlyActiveTrackersThatRanOnTheLastFramesAreReported) {
    tracker("ran", 1, true, 9, 2.0f);
    tracker("held back by the budget", 1, true, 8);
    tracker("lost", 1, false, 9);
    tracker("other dataset", 4, true, 9, 3.0f);
    State state;
    // An entry already in the state is overwritten: the 7.0 must become the tracker's 2.0.
    state.targets[1]["ran"].poseMatrix[0] = 7.0f;  // replaced
    manager.updateState(state);
    ASSERT_EQ(state.targets.size(), 2u);
    ASSERT_EQ(state.targets[1].size(), 1u);
    EXPECT_EQ(state.targets[1]["ran"].poseMatrix[0], 2.0f);
    ASSERT_EQ(state.targets[4].size(), 1u);
    EXPECT_EQ(state.targets[4]["other dataset"].poseMatrix[0], 3.0f);
}

TEST_F(TrackerManagerStateTest, AnInstantOrGenericInitialiserShowsItsTargetWhileItWorks) {
    struct Case {
        std::int32_t initKind;
        bool reported;
    };
    // Only kinds 1 and 5 put the working initialiser's target into the state; every other kind
    // leaves the state empty.
    const Case cases[] = {{0, false}, {1, true}, {2, false}, {3, false}, {4, false}, {5, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.initKind);
        // The initialiser works for dataset 6, which is the dataset its target appears under.
        auto initializer = std::make_shared<RecordingInitializer>(6, c.initKind, journal);
        initializer->name = "instant";
        initializer->targetState.poseMatrix[5] = 4.0f;
        manager.initializer = initializer;
        State state;
        manager.updateState(state);
        if (c.reported) {
            ASSERT_EQ(state.targets.size(), 1u);
            ASSERT_EQ(state.targets[6].count("instant"), 1u);
            EXPECT_EQ(state.targets[6]["instant"].poseMatrix[5], 4.0f);
        } else {
            EXPECT_TRUE(state.targets.empty());
        }
    }
}

TEST_F(TrackerManagerStateTest, ThePlaneReconstructionFollowsInstantTargetsOrEveryTargetWithDepthAndPose) {
    // This tracker is inactive and ran on frame 3 rather than 9, yet the reconstruction is still
    // told about it.
    tracker("instant", 2, false, 3);  // lost and stale: followed all the same
    tracker("image", 1, true, 9);
    State state;
    // With no reconstruction set, updateState must still run.
    manager.updateState(state);  // without a reconstruction

    for (const bool depthAndPose : {false, true}) {
        SCOPED_TRACE(depthAndPose ? "depth and pose" : "no depth");
        auto recording = std::make_shared<test::RecordingReconstruction>();
        recording->depthAndPose = depthAndPose;
        reconstruction = recording;
        manager.updateState(state);
        // Without depth and pose only the "instant" target is passed on. With them every tracker's
        // target is passed on, in list order.
        EXPECT_EQ(recording->updated,
                  depthAndPose ? (std::vector<std::string>{"instant", "image"}) : std::vector<std::string>{"instant"});
    }
}

}  // namespace
}  // namespace keldra
