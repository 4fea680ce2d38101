// The recognition statistics: one record per result kept since the last call, map results
// first, each reported once.
#include "engine/service/RecognizerService.h"

#include "engine/config/ConfigurationStore.h"
#include "engine/diagnostics/InternalStats.h"
#include "engine/diagnostics/StatsFrameDataEntry.h"
#include "engine/diagnostics/StatsRecognitionStats.h"
#include "engine/foundation/RandomStream.h"
#include "engine/loader/MapManager.h"
#include "tests/engine/recognition/support/CollectionScene.h"
#include "tests/engine/service/support/ServiceScene.h"
#include "tests/engine/support/ImageTestSupport.h"

#include <TooN/so3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace keldra {
namespace {

using Image8 = Image<unsigned char>;

// Gathers the records' target names in order, so one comparison checks both how many records were
// written and in what order; each name reads as the dataset id, an underscore, then the map or
// target name.
std::vector<std::string> namesOf(const std::vector<InternalStats::RecognitionStats>& records) {
    std::vector<std::string> names;
    for (const InternalStats::RecognitionStats& record : records) {
        names.push_back(record.targetName);
    }
    return names;
}

// Each test builds its own service over a plain MapManager, so datasets activated or results
// stored in one test never reach another.
class RecognizerServiceStatistics : public test::FreeImageTest {
protected:
    // Declared first: the service takes its random streams' seeds from this one when it is made,
    // and what the test draws on this thread comes from it, whatever the process drew before.
    RandomStream random{23};
    const RandomStream::Binding binding{random};

    void SetUp() override { ConfigurationStore::reset(); }
    void TearDown() override { ConfigurationStore::reset(); }

    // Appends an empty frame entry and hands back its recognition records. The service writes into
    // the last entry, so this must be called before updateInternalStats. The reference stays
    // usable only until the vector grows again.
    std::vector<InternalStats::RecognitionStats>& newFrameRecord() {
        stats.frameData.emplace_back();
        return stats.frameData.back().recoStats;
    }

    std::shared_ptr<MapManager> manager = std::make_shared<MapManager>();
    std::shared_ptr<CollectionManager> collections = manager;
    // The service sees the datasets through the manager's CollectionManager side, so datasets
    // activated on `manager` are the ones its passes search.
    RecognizerService service{collections};
    InternalStats stats;
};

TEST_F(RecognizerServiceStatistics, EveryResultIsReportedOnceMapResultsFirst) {
    test::activate(*manager, 5, test::oneMapCollection("obj", true));
    test::setProperties(*manager, 5, "*", 0);
    const Image8 poster = test::blockTexture(320, 240, 41);
    const auto onDevice = test::onDeviceDataset({poster}, {"poster"});
    ASSERT_TRUE(onDevice);
    test::activate(*manager, 3, onDevice);
    // A quarter turn about the camera's axis, one unit along each axis.
    service.alignmentPoseProvider = [](TooN::SE3<float>& pose) {
        // The expected pose below reads as the translation followed by a unit quaternion with w
        // first. Half of the quarter turn is 45°, so w and the z part are both sqrt(0.5), and the
        // x and y parts are 0.
        pose = TooN::SE3<float>(TooN::SO3<float>(TooN::makeVector(0.0f, 0.0f, static_cast<float>(M_PI / 2))),
                                TooN::makeVector(1.0f, 2.0f, 3.0f));
    };
    ovrix::sdk::ManagedCameraFrame frame = test::greyFrame(test::frameShowing(poster, test::scenePose()), 640);
    service.newCameraFrameAvailable(frame);
    // Two passes: the newer map result replaces the older one, image-target results add up.
    service.recognize();
    service.recognize();

    const std::vector<InternalStats::RecognitionStats>& records = newFrameRecord();
    service.updateInternalStats(stats);
    // The map result of dataset 5 comes first even though dataset 3 was activated later. The
    // single map result stands for both passes, and each of the poster's two results is listed.
    ASSERT_EQ(namesOf(records), (std::vector<std::string>{"5_obj", "3_poster", "3_poster"}));
    const InternalStats::RecognitionStats& map = records[0];
    EXPECT_EQ(map.valid.current, 1);
    const std::vector<double> expectedPose{1.0, 2.0, 3.0, std::sqrt(0.5), 0.0, 0.0, std::sqrt(0.5)};
    ASSERT_EQ(map.pose.current.size(), 7u);
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_NEAR(map.pose.current[i], expectedPose[i], 1e-6) << i;
    }
    // The map was placed by the alignment pose without any matching, so it reports no matches.
    EXPECT_EQ(map.matches.current, 0);
    for (std::size_t i = 1; i < records.size(); ++i) {
        EXPECT_EQ(records[i].valid.current, 1);
        EXPECT_GT(records[i].matches.current, 0);
        EXPECT_GT(records[i].inlierRatio.current, 0.0);
        // The poster's depth matches the depth the frame was drawn at, to within 0.2.
        EXPECT_NEAR(records[i].pose.current[2], test::scenePose().get_translation()[2], 0.2);
    }
    // Nothing was history before; the records only hold the current values.
    EXPECT_TRUE(map.valid.history.empty());

    // Reported once.
    service.updateInternalStats(stats);
    // The first report emptied the kept results, so a fresh frame entry gets nothing.
    EXPECT_TRUE(newFrameRecord().empty());
    service.updateInternalStats(stats);
    // With no new entry, this call writes into the same last one, which stays empty.
    EXPECT_TRUE(stats.frameData.back().recoStats.empty());
}

TEST_F(RecognizerServiceStatistics, WhileNoOneReadsThemOnlyTheNewestTargetResultsAreKept) {
    const Image8 poster = test::blockTexture(320, 240, 41);
    const auto onDevice = test::onDeviceDataset({poster}, {"poster"});
    ASSERT_TRUE(onDevice);
    test::activate(*manager, 3, onDevice);
    ovrix::sdk::ManagedCameraFrame frame = test::greyFrame(test::frameShowing(poster, test::scenePose()), 640);
    service.newCameraFrameAvailable(frame);
    // Two passes more than are kept, each reporting the poster, none read meanwhile.
    for (std::size_t pass = 0; pass < RecognizerService::kKeptTargetResults + 2; ++pass) {
        service.recognize();
    }
    ASSERT_EQ(service.results2d.size(), 1u);
    const std::vector<RecognizedTargetResult>& kept = service.results2d.begin()->second;
    // Older results are dropped once the cap is reached, so the two extra passes leave exactly
    // kKeptTargetResults results.
    EXPECT_EQ(kept.size(), RecognizerService::kKeptTargetResults);

    const std::vector<InternalStats::RecognitionStats>& records = newFrameRecord();
    service.updateInternalStats(stats);
    EXPECT_EQ(namesOf(records),
              std::vector<std::string>(RecognizerService::kKeptTargetResults, std::string("3_poster")));
}

TEST_F(RecognizerServiceStatistics, AMapResultNamesItsMapOnlyWhenTheDatasetHoldsIt) {
    test::activate(*manager, 5, test::oneMapCollection("obj", true));
    test::activate(*manager, 6, test::onDeviceDataset({test::blockTexture(320, 240, 41)}, {"poster"}));
    struct Case {
        long id;
        int mapIndex;
        std::string name;
    };
    // Only index 0 of dataset 5, which holds a single map, names a map. Index 1 is past its end,
    // -1 means no map, dataset 6 holds image targets, and id 7 is not active at all. Every other
    // case keeps just the id and the underscore.
    const Case cases[] = {{5, 0, "5_obj"}, {5, 1, "5_"}, {5, -1, "5_"}, {6, 0, "6_"}, {7, 0, "7_"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result3D result;
        result.mapIndex = c.mapIndex;
        result.recoRunTime = 0.25;
        result.matches = 42;
        result.inlierRatio = 0.5f;
        result.matchesRatio = 0.75f;
        // Stored directly, without a pass, so each field reaches the record unchanged.
        service.results3d[c.id] = result;
        std::vector<InternalStats::RecognitionStats>& records = newFrameRecord();
        service.updateInternalStats(stats);
        ASSERT_EQ(namesOf(records), std::vector<std::string>{c.name});
        // A default Result3D is not valid, so its record reports 0.
        EXPECT_EQ(records[0].valid.current, 0);
        EXPECT_EQ(records[0].recoRunTime.current, 0.25);
        EXPECT_EQ(records[0].matches.current, 42);
        EXPECT_EQ(records[0].inlierRatio.current, 0.5);
        EXPECT_EQ(records[0].matchesRatio.current, 0.75);
    }
}

TEST_F(RecognizerServiceStatistics, WithoutAFrameRecordTheResultsWait) {
    service.results3d[5] = Result3D();
    service.updateInternalStats(stats);
    // The service appends no entry of its own. With no entry to write into, it leaves the results
    // where they are.
    EXPECT_TRUE(stats.frameData.empty());
    EXPECT_EQ(service.results3d.size(), 1u);
    service.updateInternalStats(stats);
    newFrameRecord();
    service.updateInternalStats(stats);
    // Id 5 has no active dataset, so the name keeps only the id.
    EXPECT_EQ(namesOf(stats.frameData.back().recoStats), std::vector<std::string>{"5_"});
    EXPECT_TRUE(service.results3d.empty());
}

}  // namespace
}  // namespace keldra
