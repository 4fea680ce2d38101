// The external-pose tracker's statistics: its 3-D target record, the map points it reports as
// track points, and the reference entry of its map.

#include "engine/diagnostics/InternalStats.h"
#include "engine/diagnostics/StatsFrameDataEntry.h"
#include "engine/diagnostics/StatsRefInfoEntry.h"
#include "engine/diagnostics/StatsTargetStats3d.h"
#include "engine/image_tracking/InitResult.h"
#include "engine/map/Map.h"
#include "engine/map/MapWriter.h"
#include "engine/slam_tracking/ExtPoseTracker.h"
#include "tests/engine/slam_tracking/support/ExtPoseFrames.h"
#include "tests/engine/support/StatsRecordsCleared.h"

#include <gtest/gtest.h>

#include <TooN/se3.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace keldra {
namespace {

using TrackPoints = std::vector<InternalStats::TrackPoint_2d>;

// Quiet NaN, placed in one coordinate of a map point to show that such a point is never reported
// as a track point.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// The key under which the tracker's track points appear in the process-wide table. The tests
// expect it to be the tracker's name followed by its number: "office_3" then 3 here, and
// "instant_5" then 5 gives "instant_55" in the threads test.
const char* const kTrackPointKey = "office_33";

// A tracker "office_3" over a map named office, started from a kind-1 result, its keyframe the
// test camera at the identity (so that world points are camera points) and its pose turned by
// 0.3 radians about (1, 2, 3) and moved by (0.5, -0.25, 2). Leaves the process-wide track
// points and status texts as it found them.
struct StatsScene {
    // Order matters. The map is named before the tracker is built, because the construction test
    // shows the tracker's name is taken from the map at that point. The keyframe and pose are set
    // only after initTracking, which would otherwise overwrite them with the chosen keyframe and
    // its external pose.
    StatsScene() {
        map.setName("office");
        // Arguments in order: tracker type, dataset id 1, the map (the tracker keeps a reference
        // to it), synchronous true, and number 3, which gives the name "office_3".
        tracker.emplace(TrackerType::ExternalPose, 1, map, true, 3);
        InitResult result;
        result.initKind = 1;
        result.firstKeyFrame = test::posedFrame(30, nullptr);
        // A kind-1 result starts from its first keyframe, and this one has no external pose, so
        // initTracking alone would leave the identity pose.
        tracker->initTracking(test::extPoseCamera(), result);
        tracker->keyFrame = test::posedFrame(30, nullptr);
        tracker->currentPose = test::turnedPose(0.3f, TooN::makeVector(0.5f, -0.25f, 2.0f));
        // Set to show that the statistics record does not copy it: the first test still expects a
        // runtime of 0.
        tracker->lastRunMilliseconds = 12.0;
    }
    // Removes this tracker's entry from the static table so that a later scene in the same process
    // starts without track points. The last test depends on this.
    ~StatsScene() { InternalStats::TargetStats::_trackPoints.erase(kTrackPointKey); }
    // Copying is refused because the tracker would still refer to the original scene's map, and
    // both destructors would erase the same shared entry.
    StatsScene(const StatsScene&) = delete;
    StatsScene& operator=(const StatsScene&) = delete;

    // Each position becomes a MapPoint with only its world position set. All of them go to the map
    // in one addPoints call, in the order given, and the reported track points keep that order.
    void addPoints(const std::vector<TooN::Vector<3, float>>& positions) {
        std::vector<MapPoint> points;
        for (const TooN::Vector<3, float>& position : positions) {
            MapPoint point;
            point.setWorldPos(position);
            points.push_back(point);
        }
        MapWriter(map).addPoints(points);
    }

    // Uses at(), so it throws std::out_of_range unless an update with a frame entry has already
    // written points under the key.
    static const TrackPoints& trackPoints() { return InternalStats::TargetStats::_trackPoints.at(kTrackPointKey); }

    // Declared first, so it is built before the map and tracker and destroyed after them. Status
    // texts written while the tracker is torn down are therefore still restored.
    test::StatsRecordsCleared statusTexts;
    Map map;
    // Held in an optional so that construction can wait until the map has its name. Declared after
    // the map, so it is destroyed before the map it refers to.
    std::optional<ExtPoseTracker> tracker;
};

TEST(ExtPoseTrackerStats, TheRecordNamesTheTrackerAndShowsItsPoseQualityAndValidity) {
    struct Case {
        bool active;
        int quality;
        int valid;
    };
    // An active tracker reports quality 2 and validity 1. One made inactive after starting reports
    // 0 and 0.
    for (const Case& c : {Case{true, 2, 1}, Case{false, 0, 0}}) {
        SCOPED_TRACE(c.active ? "active" : "inactive");
        StatsScene scene;
        scene.tracker->active = c.active;
        InternalStats stats;
        // Two frame entries, the last already holding an unrelated record. The tracker must append
        // only to the last entry, so that entry ends with two records and the first entry stays
        // empty.
        stats.frameData.resize(2);
        stats.frameData.back().targets3d.emplace_back("earlier", 7);

        scene.tracker->updateInternalStats(stats);

        EXPECT_TRUE(stats.frameData.front().targets3d.empty());
        ASSERT_EQ(stats.frameData.back().targets3d.size(), 2u);
        const InternalStats::TargetStats_3d& record = stats.frameData.back().targets3d.back();
        EXPECT_EQ(record.idString, "office_3");
        EXPECT_EQ(record.uniqueID, 3);
        EXPECT_EQ(record.trackerRuntime.current, 0.0);
        EXPECT_EQ(record.trackingQuality.current, c.quality);
        EXPECT_EQ(record.valid.current, c.valid);
        // The pose: translation, then the quaternion (w, x, y, z) of 0.3 radians about (1, 2, 3).
        const double half = 0.15;
        const double norm = std::sqrt(14.0);
        const std::vector<double> expected = {0.5,           -0.25,         2.0, std::cos(half), std::sin(half) / norm,
                                              2.0 * std::sin(half) / norm, 3.0 * std::sin(half) / norm};
        ASSERT_EQ(record.pose.current.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            // The pose is computed in float, so each of the seven values only needs to agree with
            // the double reference to within 2e-7.
            EXPECT_NEAR(record.pose.current[i], expected[i], 2e-7) << "value " << i;
        }
        // The mapper wrote its counts into the same record and its line into the localizer text.
        EXPECT_EQ(record.numKeyFrames.current, scene.tracker->mapper.mapInfo.keyFrameCount.load());
        // rfind with position 0 only matches at the start, so this checks that the localizer text
        // begins with "pts: ".
        EXPECT_EQ(InternalStats::FrameDataEntry::_localizerMessage.rfind("pts: ", 0), 0u);
    }
}

TEST(ExtPoseTrackerStats, MapPointsInFrontAndInsideTheImageAreReportedWhereTheyProject) {
    struct Case {
        const char* what;
        TooN::Vector<3, float> position;
        bool reported;
        float x;
        float y;
    };
    // With the keyframe at the identity, the cases imply a focal length of 500 and a centre of
    // (320, 240). For example, (1, 0.5, 4) gives 320 + 500·0.25 = 445 and 240 + 500·0.125 = 302.5.
    // Depth 0.001 is accepted and 0.0009 is not. Pixel 0 is inside, but 640 and 480 are outside.
    const Case cases[] = {
        {"at depth 0.001", TooN::makeVector(0.0f, 0.0f, 0.001f), true, 320.0f, 240.0f},
        {"at depth 0.0009", TooN::makeVector(0.0f, 0.0f, 0.0009f), false, 0.0f, 0.0f},
        {"behind", TooN::makeVector(0.0f, 0.0f, -2.0f), false, 0.0f, 0.0f},
        {"on the left edge, x = 0", TooN::makeVector(-0.64f, 0.0f, 1.0f), true, 0.0f, 240.0f},
        {"on the right edge, x = 640", TooN::makeVector(0.64f, 0.0f, 1.0f), false, 0.0f, 0.0f},
        {"on the top edge, y = 0", TooN::makeVector(0.0f, -0.48f, 1.0f), true, 320.0f, 0.0f},
        {"on the bottom edge, y = 480", TooN::makeVector(0.0f, 0.48f, 1.0f), false, 0.0f, 0.0f},
        {"inside", TooN::makeVector(1.0f, 0.5f, 4.0f), true, 445.0f, 302.5f},
        {"x not a number", TooN::makeVector(kNaN, 0.0f, 1.0f), false, 0.0f, 0.0f},
        {"depth not a number", TooN::makeVector(0.0f, 0.0f, kNaN), false, 0.0f, 0.0f},
    };
    StatsScene scene;
    std::vector<TooN::Vector<3, float>> positions;
    TrackPoints expected;
    for (const Case& c : cases) {
        positions.push_back(c.position);
        // Only reported cases get an expected entry. Their id 2 matches the index of the last of
        // the three frame entries made below.
        if (c.reported) {
            InternalStats::TrackPoint_2d point;
            point.id = 2;
            point.x = c.x;
            point.y = c.y;
            expected.push_back(point);
        }
    }
    scene.addPoints(positions);
    InternalStats stats;
    // Three entries, so the last has index 2, which is the id expected on every reported point.
    stats.frameData.resize(3);

    scene.tracker->updateInternalStats(stats);

    const TrackPoints& reported = StatsScene::trackPoints();
    ASSERT_EQ(reported.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(reported[i].id, expected[i].id);
        EXPECT_FLOAT_EQ(reported[i].x, expected[i].x);
        EXPECT_FLOAT_EQ(reported[i].y, expected[i].y);
        // Every reported point is expected at level 0, with marker 0, and marked both found and
        // inlier.
        EXPECT_EQ(reported[i].level, 0);
        EXPECT_EQ(reported[i].listMarker, 0);
        EXPECT_TRUE(reported[i].found);
        EXPECT_TRUE(reported[i].isInlier);
    }
}

TEST(ExtPoseTrackerStats, TheReferenceEntryIsMadeOnceWithTheMapsSizeAndTheTrackPointsAreReplaced) {
    StatsScene scene;
    {
        MapWriter writer(scene.map);
        writer.addKeyFrame(test::posedFrame(0, nullptr));
        writer.addKeyFrame(test::posedFrame(0, nullptr));
    }
    scene.addPoints(
        {TooN::makeVector(0.0f, 0.0f, 3.0f), TooN::makeVector(0.5f, 0.0f, 3.0f), TooN::makeVector(-0.5f, 0.0f, 3.0f)});
    InternalStats stats;
    stats.frameData.resize(1);
    // The first update, with one frame entry (index 0), creates the reference entry and reports
    // all three points with id 0.
    scene.tracker->updateInternalStats(stats);
    ASSERT_EQ(stats.refInfoEntries.size(), 1u);
    EXPECT_EQ(StatsScene::trackPoints().size(), 3u);
    EXPECT_EQ(StatsScene::trackPoints().front().id, 0);

    // A fourth point and a second frame entry (index 1). The update must not create another
    // reference entry, but it does replace the track points.
    scene.addPoints({TooN::makeVector(0.0f, 0.5f, 3.0f)});
    stats.frameData.resize(2);
    scene.tracker->updateInternalStats(stats);

    ASSERT_EQ(stats.refInfoEntries.size(), 1u);
    const InternalStats::RefInfoEntry& entry = stats.refInfoEntries.front();
    EXPECT_EQ(entry.idString, "office_3");
    // The reference entry still shows 2 keyframes and 3 points, the map's size at the first
    // update, not the 4 points now in the map. The track points have been replaced by all 4, each
    // with id 1.
    EXPECT_EQ(entry.refInfo_3d.nbOfKeyFrames, 2);
    EXPECT_EQ(entry.refInfo_3d.nbOfPoints, 3);
    EXPECT_EQ(StatsScene::trackPoints().size(), 4u);
    EXPECT_EQ(StatsScene::trackPoints().front().id, 1);
}

TEST(ExtPoseTrackerStats, WithoutAFrameEntryNothingIsWritten) {
    StatsScene scene;
    scene.addPoints({TooN::makeVector(0.0f, 0.0f, 3.0f)});
    InternalStats stats;

    // With frameData empty there is no last entry to write into.
    scene.tracker->updateInternalStats(stats);

    // Nothing is created: no frame entry, no reference entry, no track-point key, and the
    // localizer text stays empty.
    EXPECT_TRUE(stats.frameData.empty());
    EXPECT_TRUE(stats.refInfoEntries.empty());
    EXPECT_EQ(InternalStats::TargetStats::_trackPoints.count(kTrackPointKey), 0u);
    EXPECT_TRUE(InternalStats::FrameDataEntry::_localizerMessage.empty());
}

}  // namespace
}  // namespace keldra
