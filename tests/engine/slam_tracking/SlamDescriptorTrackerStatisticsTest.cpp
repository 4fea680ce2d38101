// The tracker's statistics record, its track points and its status line.
#include "engine/diagnostics/InternalStats.h"
#include "engine/diagnostics/StatsFrameDataEntry.h"
#include "engine/diagnostics/StatsPointCloudEvolutionEntry.h"
#include "engine/diagnostics/StatsRefInfoEntry.h"
#include "engine/diagnostics/StatsTargetStats3d.h"
#include "engine/map/Map.h"
#include "engine/slam_tracking/SlamDescriptorTracker.h"
#include "tests/engine/slam_tracking/support/SlamPointScene.h"
#include "tests/engine/slam_tracking/support/SlamTrackerScene.h"
#include "tests/engine/support/StatsRecordsCleared.h"

#include <gtest/gtest.h>

#include <TooN/so3.h>

#include <cmath>
#include <string>
#include <vector>

namespace keldra {
namespace {

// A tracker of an unnamed map of two keyframes and three points, number 3 (so "instant_3"),
// with `found` of its selected points found at (i, 2i) and the rest projected at (i, -i).
struct SlamTrackerStatistics {
    // Tracked point i is at level i % 4. It is found when i < found, and it is an inlier only when
    // it is both found and even.
    explicit SlamTrackerStatistics(int selected, int found) {
        scene.addKeyFrame(TooN::SE3<float>());
        scene.addKeyFrame(test::cameraAt(TooN::makeVector(0.1f, 0.0f, 0.0f)));
        for (int i = 0; i < 3; ++i) {
            scene.addPoint(TooN::makeVector(static_cast<float>(i), 0.0f, 4.0f));
        }
        // Tracker number 3 and Instant mode give the id string "instant_3" and uniqueID 3 that the
        // tests check.
        tracker = std::make_unique<SlamDescriptorTracker>(TrackerType::InitializedMap, 1, scene.map, true, true, false,
                                                          TrackMode::Instant, 3, false);
        tracker->active = true;
        tracker->justInitialized = false;
        for (int i = 0; i < selected; ++i) {
            auto point = points.add(TooN::makeVector(0.0f, 0.0f, 1.0f), i % 4);
            point->found = i < found;
            point->isInlier = i % 2 == 0 && point->found;
            point->pixFound = TooN::makeVector(static_cast<float>(i), static_cast<float>(2 * i));
            point->pixProjected = TooN::makeVector(static_cast<float>(i), static_cast<float>(-i));
            tracker->trackedPoints.push_back(point);
        }
        // updateInternalStats appends to the last frame entry. Without one, nothing is written, as
        // the last test shows.
        stats.frameData.emplace_back();
    }

    const InternalStats::TargetStats_3d& lastRecord() const { return stats.frameData.back().targets3d.back(); }
    static const std::vector<InternalStats::TrackPoint_2d>& trackPoints() {
        // Track points live in a static table keyed "instant_33", so they persist outside any
        // InternalStats object. at() throws if the key is missing.
        return InternalStats::TargetStats::_trackPoints.at("instant_33");
    }

    const test::StatsRecordsCleared records;
    test::SceneMap scene;
    test::TrackedPoints points;
    std::unique_ptr<SlamDescriptorTracker> tracker;
    InternalStats stats;
};

TEST(SlamDescriptorTrackerStatistics, QualityFollowsTheFoundPointsAndTheActiveFlag) {
    struct Case {
        bool active;
        int found;
        int quality;
        int valid;
        std::string message;
    };
    // With 30 selected points, 21 found gives quality 2 and 20 found gives 1. An inactive tracker
    // reports quality 0 and valid 0, and replaces the status line with "Tracking lost".
    const std::vector<Case> cases = {
        {true, 21, 2, 1, "lines"},
        {true, 20, 1, 1, "lines"},
        {false, 21, 0, 0, "Tracking lost"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.active << " " << c.found);
        SlamTrackerStatistics s(30, c.found);
        s.tracker->active = c.active;
        s.tracker->debugMessage = "lines";
        s.tracker->updateInternalStats(s.stats);
        ASSERT_EQ(s.stats.frameData.back().targets3d.size(), 1u);
        const InternalStats::TargetStats_3d& record = s.lastRecord();
        EXPECT_EQ(record.idString, "instant_3");
        EXPECT_EQ(record.uniqueID, 3);
        EXPECT_EQ(record.trackingQuality.current, c.quality);
        EXPECT_EQ(record.valid.current, c.valid);
        EXPECT_EQ(InternalStats::FrameDataEntry::_userMessage, c.message);
        // Points are listed whether or not the tracker is active.
        EXPECT_EQ(SlamTrackerStatistics::trackPoints().size(), 30u);
    }
}

TEST(SlamDescriptorTrackerStatistics, TheRecordHoldsPoseCountsAndTrackPoints) {
    SlamTrackerStatistics s(6, 4);
    SlamDescriptorTracker& tracker = *s.tracker;
    tracker.pose = TooN::SE3<float>(TooN::SO3<float>(TooN::makeVector(0.0f, 0.0f, 3.14159265f / 2.0f)),
                                    TooN::makeVector(1.0f, 2.0f, 3.0f));
    tracker.lastRunMilliseconds = 12.5;
    tracker.mappingRuntime = 0.0;
    tracker.lastFrame->frameScale = 0.5f;
    // Per level, found is expected as kltFound + descFound = 30 + 2l, and inliers as kltInliers +
    // descInliers = 12 + 2l.
    SlamDescriptorTracker::FrameCounters& c = tracker.frameCounters;
    for (std::size_t level = 0; level < 4; ++level) {
        const int l = static_cast<int>(level);
        c.attempted[level] = 100 + l;
        c.kltFound[level] = 10 + l;
        c.descFound[level] = 20 + l;
        c.kltInliers[level] = 5 + l;
        c.descInliers[level] = 7 + l;
    }
    s.stats.pointCloudEvolution.emplace_back();
    s.stats.pointCloudEvolution.emplace_back();
    // The last point-cloud evolution entry's runtime is expected to be overwritten by
    // mappingRuntime, 0.0 here.
    s.stats.pointCloudEvolution.back().runtime = 99.0;
    tracker.updateInternalStats(s.stats);

    const InternalStats::TargetStats_3d& record = s.lastRecord();
    EXPECT_EQ(record.trackerRuntime.current, 12.5);
    EXPECT_EQ(record.mappingRuntime.current, 0.0);
    EXPECT_EQ(s.stats.pointCloudEvolution.back().runtime, 0.0);
    // The image scale is the inverse of the frame scale: 1 / 0.5 = 2.
    EXPECT_EQ(record.imageScale, 2.0f);
    // The pose is recorded as seven values: translation x, y, z, then the quaternion as w, x, y,
    // z.
    ASSERT_EQ(record.pose.current.size(), 7u);
    EXPECT_EQ(record.pose.current[0], 1.0);
    EXPECT_EQ(record.pose.current[1], 2.0);
    EXPECT_EQ(record.pose.current[2], 3.0);
    // A quarter turn about z: w = cos(pi / 4), z = sin(pi / 4).
    EXPECT_NEAR(record.pose.current[3], std::sqrt(0.5), 1e-6);
    EXPECT_NEAR(record.pose.current[4], 0.0, 1e-6);
    EXPECT_NEAR(record.pose.current[5], 0.0, 1e-6);
    EXPECT_NEAR(record.pose.current[6], std::sqrt(0.5), 1e-6);
    for (std::size_t level = 0; level < 4; ++level) {
        const int l = static_cast<int>(level);
        EXPECT_EQ(record.attemptedLvl[level].current, 100 + l);
        EXPECT_EQ(record.foundLvl[level].current, 30 + 2 * l);
        EXPECT_EQ(record.inlierLvl[level].current, 12 + 2 * l);
    }
    // The mapper fills the map's size.
    EXPECT_EQ(record.numKeyFrames.current, tracker.mapper.mapInfo.keyFrameCount.load());

    const std::vector<InternalStats::TrackPoint_2d>& listed = SlamTrackerStatistics::trackPoints();
    ASSERT_EQ(listed.size(), 6u);
    for (std::size_t i = 0; i < listed.size(); ++i) {
        SCOPED_TRACE(i);
        const auto fi = static_cast<float>(i);
        // With two point-cloud evolution entries present, every point carries id 1.
        EXPECT_EQ(listed[i].id, 1);
        EXPECT_EQ(listed[i].x, fi);
        // Found points report pixFound (i, 2i), and the rest report pixProjected (i, -i).
        EXPECT_EQ(listed[i].y, i < 4 ? 2.0f * fi : -fi);
        EXPECT_EQ(listed[i].level, static_cast<int>(i % 4));
        EXPECT_EQ(listed[i].found, i < 4);
        EXPECT_EQ(listed[i].isInlier, i < 4 && i % 2 == 0);
    }

    int index = -1;
    // The reference entry is found by id string. It records the map's two keyframes and three
    // points.
    ASSERT_TRUE(s.stats.findRefInfoEntry("instant_3", index));
    EXPECT_EQ(s.stats.refInfoEntries[static_cast<std::size_t>(index)].refInfo_3d.nbOfKeyFrames, 2);
    EXPECT_EQ(s.stats.refInfoEntries[static_cast<std::size_t>(index)].refInfo_3d.nbOfPoints, 3);
}

TEST(SlamDescriptorTrackerStatistics, TwoCallsAppendTwoRecordsAndKeepTheSecondsPoints) {
    SlamTrackerStatistics s(5, 5);
    s.tracker->updateInternalStats(s.stats);
    // Shrinking to two points before the second call shows that the listed points are replaced,
    // not appended.
    s.tracker->trackedPoints.resize(2);
    s.tracker->updateInternalStats(s.stats);
    EXPECT_EQ(s.stats.frameData.back().targets3d.size(), 2u);
    EXPECT_EQ(SlamTrackerStatistics::trackPoints().size(), 2u);
    // Without a point-cloud evolution entry the points carry no frame index.
    EXPECT_EQ(SlamTrackerStatistics::trackPoints()[0].id, -1);
    // The reference entry is made once.
    EXPECT_EQ(s.stats.refInfoEntries.size(), 1u);
}

TEST(SlamDescriptorTrackerStatistics, WithoutAFrameEntryNothingIsWritten) {
    SlamTrackerStatistics s(5, 5);
    // The stale entry is erased first so that a count of 0 proves this call added none.
    s.stats.frameData.clear();
    InternalStats::TargetStats::_trackPoints.erase("instant_33");
    s.tracker->updateInternalStats(s.stats);
    EXPECT_TRUE(s.stats.frameData.empty());
    EXPECT_TRUE(s.stats.refInfoEntries.empty());
    EXPECT_EQ(InternalStats::TargetStats::_trackPoints.count("instant_33"), 0u);
}

}  // namespace
}  // namespace keldra
