// What the tracker manager forwards to its trackers and initialiser: counts, the render and
// frame preparation calls, device orientations, statistics and map information.
#include "engine/service/TrackerManager.h"

#include "engine/diagnostics/InternalStats.h"
#include "engine/image_tracking/ServiceStatus.h"
#include "engine/loader/MapManager.h"
#include "engine/map/Map.h"
#include "engine/mapping/CachedMapInfo.h"
#include "engine/planes/ReconstructionInterface.h"
#include "engine/service/RecognizerService.h"
#include "engine/service/TimingManager.h"
#include "engine/slam_tracking/ExtPoseTracker.h"
#include "tests/engine/service/support/ServiceDoubles.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace keldra {
namespace {

using test::RecordingInitializer;
using test::RecordingTracker;

// Each test gets a fresh manager over a MapManager-backed collection and a recogniser built on it,
// with the reconstruction pointer left empty; every recording double writes into the one journal,
// so a test can assert the exact order in which the manager forwards its calls.
class TrackerManagerForwardingTest : public ::testing::Test {
protected:
    // Appends straight to the manager's run list, so the order of calls to this helper is the list
    // order that forwarding must follow in the journal.
    std::shared_ptr<RecordingTracker> tracker(const std::string& tag, TrackerType type, bool running,
                                              std::int64_t datasetId = 1) {
        auto made = std::make_shared<RecordingTracker>(tag, type, datasetId, running, journal);
        manager.trackers.push_back(made);
        return made;
    }

    // Entries of the form "tag method" in call order, shared by all trackers and initialisers of
    // one test.
    std::vector<std::string> journal;
    TimingManager timing;
    ServiceStatus status;
    std::shared_ptr<CollectionManager> collections = std::make_shared<MapManager>();
    std::shared_ptr<RecognizerService> recognizer = std::make_shared<RecognizerService>(collections);
    std::shared_ptr<ReconstructionInterface> reconstruction;
    // Declared last, so it is initialised after every member it receives; members are constructed
    // in declaration order.
    TrackerManager manager{timing, status, collections, recognizer, reconstruction};
};

TEST_F(TrackerManagerForwardingTest, CountsAreOfTheRunListAndOfItsObjectTrackers) {
    EXPECT_EQ(manager.howManyTrackersActive(), 0);
    EXPECT_EQ(manager.howManyTrackersHybrid(), 0);
    tracker("a", TrackerType::ImageTarget, true);
    tracker("b", TrackerType::Object, false);
    tracker("c", TrackerType::Object, true);
    tracker("d", TrackerType::RecognizedMap, true);
    // All four trackers count, the stopped one too; the hybrid count takes the two Object trackers
    // whether or not they run.
    EXPECT_EQ(manager.howManyTrackersActive(), 4);  // active or not
    EXPECT_EQ(manager.howManyTrackersHybrid(), 2);
}

TEST_F(TrackerManagerForwardingTest, OnlyActiveTrackersArePreparedButAllArePausedAndResumed) {
    tracker("a", TrackerType::ImageTarget, false);
    tracker("b", TrackerType::ImageTarget, true);
    const Image<unsigned char> mask(8, 6, nullptr, FrameColorSpace::Grey);
    // Only the running tracker b is prepared, while pausing and resuming reach a and b in list
    // order.
    manager.prepareForNextFrame(mask);
    manager.pauseRender();
    manager.resumeRender();
    EXPECT_EQ(journal, (std::vector<std::string>{"b prepareForNextFrame", "a pauseRender", "b pauseRender",
                                                 "a resumeRender", "b resumeRender"}));
}

TEST_F(TrackerManagerForwardingTest, OrientationsReachEveryTrackerThenTheInitializer) {
    float matrix[16] = {};
    // With an empty run list and no initialiser, neither call writes to the journal.
    manager.updateOrientation(matrix);  // nobody to tell
    manager.initialize();
    EXPECT_TRUE(journal.empty());

    const auto a = tracker("a", TrackerType::ImageTarget, false);
    auto initializer = std::make_shared<RecordingInitializer>(1, 1, journal);
    manager.initializer = initializer;
    tracker("b", TrackerType::InitializedMap, true);
    // Trackers hear the orientation in list order, and the initialiser hears it after them.
    manager.updateOrientation(matrix);
    manager.initialize();
    EXPECT_EQ(journal, (std::vector<std::string>{"a updateOrientation", "b updateOrientation",
                                                 "initializer updateOrientation", "initializer initialize"}));
    // The orientation each double recorded must equal the array passed to updateOrientation.
    EXPECT_EQ(a->orientation, matrix);
    EXPECT_EQ(initializer->orientation, matrix);
}

TEST_F(TrackerManagerForwardingTest, StatisticsComeFromEveryTrackerAndFromTwoViewAndGenericInitializers) {
    tracker("a", TrackerType::ImageTarget, false);
    // Initialiser kinds 0 to 5; per the expected list, only kinds 0 and 5 get the statistics call,
    // while the tracker gets it every time.
    for (std::int32_t kind = 0; kind <= 5; ++kind) {
        SCOPED_TRACE(kind);
        journal.clear();
        manager.initializer = std::make_shared<RecordingInitializer>(1, kind, journal);
        InternalStats stats;
        manager.updateInternalStats(stats);
        std::vector<std::string> expected{"a updateInternalStats"};
        if (kind == 0 || kind == 5) {
            expected.push_back("initializer updateInternalStats");
        }
        EXPECT_EQ(journal, expected);
    }
}

TEST_F(TrackerManagerForwardingTest, MapInformationComesFromTheDatasetsMapTrackersOnly) {
    Map map;
    struct Case {
        const char* name;
        bool mapTracker;
        std::int64_t datasetId;
        bool written;
    };
    // getMapInfo is asked for dataset 1, so only the map tracker of dataset 1 writes; an image
    // tracker of that dataset does not.
    const Case cases[] = {
        {"external-pose tracker of the dataset", true, 1, true},
        {"external-pose tracker of another dataset", true, 2, false},
        {"image tracker of the dataset", false, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        manager.trackers.clear();
        if (c.mapTracker) {
            manager.trackers.push_back(std::make_shared<ExtPoseTracker>(TrackerType::ExternalPose, c.datasetId, map,
                                                                        true, 4));
        } else {
            tracker("a", TrackerType::ImageTarget, true, c.datasetId);
        }
        CachedMapInfo info;
        info.pointCount = 99;  // a fresh mapper's information holds no points
        manager.getMapInfo(info, 1);
        // Whether anything wrote is read from the point count moving off the 99 set above.
        EXPECT_EQ(info.pointCount.load() != 99, c.written);
    }
}

TEST_F(TrackerManagerForwardingTest, EachManagerOwnsItsDeletionTasks) {
    TrackerManager other{timing, status, collections, recognizer, reconstruction};
    // The two ids are expected to be distinct, and both below -1.
    EXPECT_LT(manager.deletionOwnerId, -1);
    EXPECT_LT(other.deletionOwnerId, -1);
    EXPECT_NE(manager.deletionOwnerId, other.deletionOwnerId);
}

}  // namespace
}  // namespace keldra
