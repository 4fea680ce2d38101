// Whether a recognition pass is due, and which datasets a pass then searches: the running
// trackers of each active dataset against how many of its targets it may track at once.
#include "engine/service/RecognizerService.h"

#include "engine/loader/MapManager.h"
#include "tests/engine/service/support/ServiceScene.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace keldra {
namespace {

// One handed-over tracker: its dataset, whether it runs, and whether it is extended. It is turned
// into a test::StubTracker.
struct TrackerRow {
    long datasetId;
    bool running;
    bool extended;
};

struct RunRuleCase {
    const char* name;
    std::vector<std::pair<long, int>> datasets;  // id, maximum tracked at once
    std::vector<TrackerRow> trackers;
    bool passRunning;
    bool stopped;
    bool due;
    // The counts are left empty for cases where the rule decides before it counts.
    RecognizerService::TrackerCounts counts;  // after the rule, when it got to count
};

class RecognizerServiceRunRule : public ::testing::Test {
protected:
    RecognizerServiceRunRule() { deliveries.record(*service); }

    // Map collections found at once (an edge model under the alignment initialiser), so that a
    // pass shows which of them it searched.
    void activateMaps(const std::vector<std::pair<long, int>>& datasets) {
        // Each dataset is activated with its maximum of targets tracked at once.
        for (const auto& [id, maximum] : datasets) {
            test::activate(*manager, id, test::oneMapCollection("map" + std::to_string(id), true), maximum);
            test::setProperties(*manager, id, "*", 0);
        }
    }

    void handOver(const std::vector<TrackerRow>& rows) {
        std::vector<std::shared_ptr<TrackerBase>> trackers;
        for (const TrackerRow& row : rows) {
            trackers.push_back(std::make_shared<test::StubTracker>(row.datasetId, row.running, row.extended));
        }
        // Hands the trackers over with no valid tracking mask.
        service->updateRecognizerService(trackers, false);
    }

    // A blank, packed 64 x 48 grey frame.
    void handOverFrame() {
        ovrix::sdk::ManagedCameraFrame frame =
            test::greyFrame(Image<unsigned char>(64, 48, nullptr, FrameColorSpace::Grey), 64);
        service->newCameraFrameAvailable(frame);
    }

    test::Deliveries deliveries;
    std::shared_ptr<MapManager> manager = std::make_shared<MapManager>();
    std::shared_ptr<CollectionManager> collections = manager;
    std::shared_ptr<RecognizerService> service = std::make_shared<RecognizerService>(collections);
};

TEST_F(RecognizerServiceRunRule, CountsTheRunningTrackersOfEveryActiveDataset) {
    // Dataset 1 with maximum 1 and one running tracker counts {1, 1} and is not due; a second
    // dataset with 0 tracked makes a pass due. An extended tracker counts as all 3. A tracker that
    // does not run, or one of inactive dataset 9, counts 0. A negative maximum counts 0 and starts
    // no pass.
    const std::vector<RunRuleCase> cases = {
        {"no active dataset", {}, {}, false, false, false, {}},
        {"a pass running", {{1, 1}}, {}, true, false, false, {}},
        {"recognition stopped", {{1, 1}}, {}, false, true, false, {}},
        {"the one allowed target tracked", {{1, 1}}, {{1, true, false}}, false, false, false, {{1, 1}}},
        {"a second dataset with room", {{1, 1}, {2, 1}}, {{1, true, false}}, false, false, true, {{1, 1}, {2, 0}}},
        {"two of three tracked", {{1, 3}}, {{1, true, false}, {1, true, false}}, false, false, true, {{1, 2}}},
        {"an extended tracker takes all three", {{1, 3}}, {{1, true, true}}, false, false, false, {{1, 3}}},
        {"a tracker that does not run", {{1, 1}}, {{1, false, false}}, false, false, true, {{1, 0}}},
        {"a tracker of an inactive dataset", {{1, 1}}, {{9, true, false}}, false, false, true, {{1, 0}}},
        {"a negative maximum", {{1, -1}}, {}, false, false, false, {{1, 0}}},
    };
    for (const RunRuleCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh manager and service for each case, so that activations and trackers do not carry
        // over.
        manager = std::make_shared<MapManager>();
        collections = manager;
        service = std::make_shared<RecognizerService>(collections);
        activateMaps(c.datasets);
        handOver(c.trackers);
        // The pass flags are set after the hand-over, right before the rule is asked.
        service->recognitionRunning = c.passRunning;
        service->recognitionStopped = c.stopped;
        EXPECT_EQ(service->shouldRunRecognition(), c.due);
        EXPECT_EQ(service->trackerCountPerDataset, c.counts);
    }
}

TEST_F(RecognizerServiceRunRule, DatasetsThatAreNotGoodStartNoPass) {
    const auto collection = test::oneMapCollection("map", true);
    test::activate(*manager, 1, collection);
    ASSERT_TRUE(service->shouldRunRecognition());
    // A map whose tracking was reset is not good until a map is started again.
    collection->getMapForIndex(0).setGood(false);
    EXPECT_FALSE(service->shouldRunRecognition());
}

TEST_F(RecognizerServiceRunRule, APassSearchesOnlyTheDatasetsWithRoom) {
    // Dataset 1 tracks its 1 of 1, and dataset 3's extended tracker fills its 2, so only dataset 2
    // has room.
    activateMaps({{1, 1}, {2, 1}, {3, 2}});
    handOver({{1, true, false}, {3, true, true}});
    handOverFrame();
    service->recognize();

    ASSERT_EQ(deliveries.maps.size(), 1u);
    EXPECT_EQ(deliveries.maps[0].id, 2);
    EXPECT_EQ(deliveries.maps[0].dataset, manager->getDatasetForId(2));
    std::set<long> searched;
    // results3d is keyed by dataset id.
    for (const auto& entry : service->results3d) {
        searched.insert(entry.first);
    }
    EXPECT_EQ(searched, std::set<long>{2});
    EXPECT_FALSE(service->recognitionRunning);

    // Once the tracker of the first dataset stops, both are searched.
    handOver({{1, false, false}, {3, true, true}});
    service->recognize();
    // The second pass delivers datasets 1 and 2 in id order, after the first pass's one delivery.
    ASSERT_EQ(deliveries.maps.size(), 3u);
    EXPECT_EQ(deliveries.maps[1].id, 1);
    EXPECT_EQ(deliveries.maps[2].id, 2);
}

TEST_F(RecognizerServiceRunRule, APassThatIsNotDueDoesNothing) {
    activateMaps({{1, 1}});
    handOver({{1, true, false}});
    handOverFrame();
    service->recognize();
    EXPECT_TRUE(deliveries.maps.empty());
    EXPECT_TRUE(service->results3d.empty());
    // A pass that is not due leaves the frame counter at 0 and delivers nothing.
    EXPECT_EQ(service->frameCounter, 0);
}

}  // namespace
}  // namespace keldra
