// The external-pose tracker's steps and statistics on the processing thread while its
// asynchronous mapper adds keyframes on the pool's worker.

#include "engine/diagnostics/InternalStats.h"
#include "engine/diagnostics/StatsFrameDataEntry.h"
#include "engine/diagnostics/StatsTargetStats3d.h"
#include "engine/image_tracking/InitResult.h"
#include "engine/image_tracking/MultiFrame.h"
#include "engine/map/Map.h"
#include "engine/map/MapReader.h"
#include "engine/mapping/CachedMapInfo.h"
#include "engine/slam_tracking/ExtPoseTracker.h"
#include "tests/engine/mapping/support/HeldMappingWorker.h"
#include "tests/engine/slam_tracking/support/ExtPoseFrames.h"
#include "tests/engine/support/StatsRecordsCleared.h"

#include <gtest/gtest.h>

#include <TooN/se3.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstddef>
#include <vector>

namespace keldra {
namespace {

// A camera at (x, 0, 0) looking along +z.
TooN::SE3<float> cameraAtX(float x) {
    // Camera-from-world with no rotation, so the translation is minus the camera's position. For x
    // = 0.4, a world point at (0.4, 0, 4) lands at (0, 0, 4) in the camera.
    return TooN::SE3<float>(TooN::SO3<float>(), TooN::makeVector(-x, 0.0f, 0.0f));
}

TEST(ExtPoseTrackerThreads, StepsAndStatisticsGoOnWhileTheMapperAddsKeyframes) {
    const test::StatsRecordsCleared statusTexts;
    const std::vector<TooN::Vector<3, float>> scene = test::worldPoints(200, TooN::makeVector(0.5f, 0.0f, 4.0f), 3.0f, 2.0f, 3);
    Map map;
    // Atomic because the callback writes it from the mapping worker while this thread reads it.
    std::atomic<int> heard{-1};
    {
        // Kept in its own block so the tracker and its mapper are destroyed before the map is read
        // at the end. Number 5 over an unnamed map gives the key "instant_55".
        ExtPoseTracker tracker(TrackerType::ExternalPose, 1, map, false, 5);
        InitResult result;
        result.initKind = 1;
        result.firstKeyFrame = test::frameSeeing(cameraAtX(0.0f), scene);
        tracker.initTracking(test::extPoseCamera(), result);
        tracker.registerMapInfoCallback([&heard](CachedMapInfo& info) { heard = info.pointCount.load(); });

        InternalStats stats;
        CachedMapInfo info;
        std::vector<PointXYZ> cloud;
        std::size_t mostTrackPoints = 0;
        // Sixty steps moving the camera 0.02 each along x, ending at x = 1.2, while the
        // asynchronous mapper takes keyframes in the background.
        for (int k = 1; k <= 60; ++k) {
            const TooN::SE3<float> pose = cameraAtX(0.02f * static_cast<float>(k));
            MultiFrame frames;
            frames.keyFrames.push_back(test::frameSeeing(pose, scene));
            frames.keyFramesPrepared = true;
            ASSERT_TRUE(tracker.run(frames));
            ASSERT_TRUE(test::equalPoses(tracker.currentPose, pose));

            // A fresh frame entry for each step, because updateInternalStats writes nothing when
            // there is no entry.
            stats.frameData.emplace_back();
            tracker.updateInternalStats(stats);
            tracker.getMapInfo(info);
            tracker.getPointCloud(cloud);
            ASSERT_EQ(stats.frameData.back().targets3d.size(), 1u);
            EXPECT_EQ(stats.frameData.back().targets3d.back().trackingQuality.current, 2);
            // at() requires each update to have written the key; the largest count seen over the
            // run is kept.
            mostTrackPoints = std::max(mostTrackPoints, InternalStats::TargetStats::_trackPoints.at("instant_55").size());
        }
        // Lets the worker finish every request before the final counts are compared.
        test::waitForIdleMappingWorker();
        // Points that the mapper was refining were reported as track points on the way.
        EXPECT_GT(mostTrackPoints, 0u);
        // Removes the process-wide entry so that later tests in the process do not see it.
        InternalStats::TargetStats::_trackPoints.erase("instant_55");
        tracker.getMapInfo(info);
        tracker.getPointCloud(cloud);
        // The keyframe count plus the handle count exceeds one, showing that the mapper added
        // keyframes beyond the first.
        EXPECT_GT(info.keyFrameCount.load() + static_cast<int>(info.keyFrameHandles.size()), 1);
        EXPECT_EQ(static_cast<int>(cloud.size()), info.pointCount.load());
        // The callback that the tracker registered heard of the cloud from the worker.
        if (info.pointCount.load() >= 2) {
            EXPECT_LE(std::abs(heard.load() - info.pointCount.load()), 1);
        }
    }
    // The map outlives the tracker and still holds the keyframes the mapper added.
    const MapReader reader(map);
    EXPECT_FALSE(reader.getKeyFrames().empty());
}

}  // namespace
}  // namespace keldra
