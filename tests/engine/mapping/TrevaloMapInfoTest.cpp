/*
 * Tests the mapper's cached map summary and the ordered handle set it uses for points. Each test
 * builds a Map through MapWriter from keyframes, points and measurements, then builds a Trevalo
 * over it. It calls refreshMapInfo, initMapInfo or a copy-out method and compares the
 * CachedMapInfo fields with what a MapReader reports. The summary is only filled by refreshMapInfo
 * or initMapInfo, so every copy-out check follows one of them.
 */
#include "engine/map/Map.h"
#include "engine/map/MapReader.h"
#include "engine/map/MapWriter.h"
#include "engine/map/MeasuredPointCloud.h"
#include "engine/mapping/Trevalo.h"
#include "engine/mapping/s_set.h"

#include <gtest/gtest.h>

#include <TooN/se3.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace keldra {
namespace {

// A point at `depth` on the optical axis of a keyframe at the identity pose.
MapPoint pointAtDepth(float depth) {
    MapPoint point;
    point.setWorldPos(TooN::makeVector(0.0f, 0.0f, depth));
    return point;
}

// Adds `keyFrame` with one measured point per depth; returns the points.
std::vector<MapPoint> addSeenAt(Map& map, const KeyFrame& keyFrame, const std::vector<float>& depths) {
    std::vector<MapPoint> points;
    std::vector<Map::Observation> links;
    for (const float depth : depths) {
        points.push_back(pointAtDepth(depth));
        // points.back() is the point pushed on the line above, so each observation links the
        // keyframe to its own depth with an empty Measurement.
        links.emplace_back(keyFrame, points.back(), Measurement());
    }
    // The keyframe and the points go in before the measurements that link them, all through one
    // writer.
    MapWriter writer(map);
    writer.addKeyFrame(keyFrame);
    writer.addPoints(points);
    writer.addMeasurements(links);
    return points;
}

TEST(SSet, HandlesOfOnePayloadAreOneElementInCreationOrder) {
    const MapPoint a;
    const MapPoint b;
    const MapPoint c;
    // aAgain shares a's payload through a new handle, so it has its own index but is the same
    // element to the set.
    const MapPoint aAgain(a.getSharedData());
    ASSERT_NE(aAgain.getIndex(), a.getIndex());

    s_set<MapPoint> set;
    EXPECT_TRUE(set.insert(a).second);
    // The set's insert returns a pair whose bool is false when a handle with the same payload is
    // already there.
    EXPECT_FALSE(set.insert(aAgain).second);
    EXPECT_EQ(set.size(), 1u);

    // Of these five handles only c and b are new: a and aAgain are already in, and the second b
    // repeats the first. That leaves three elements.
    const std::vector<MapPoint> range{c, b, a, b, aAgain};
    set.insert(range.begin(), range.end());
    ASSERT_EQ(set.size(), 3u);
    std::vector<const MapPointData*> order;
    for (const MapPoint& point : set) {
        order.push_back(point.getSharedData().get());
    }
    // Points order by when they were made, never by where the allocator put them.
    const std::vector<const MapPointData*> made{a.getSharedData().get(), b.getSharedData().get(),
                                                c.getSharedData().get()};
    // Iteration gives a, b, c even though the range inserted c first.
    EXPECT_EQ(order, made);
    // The element kept is the first handle inserted.
    EXPECT_EQ(set.find(aAgain)->getIndex(), a.getIndex());
}

TEST(TrevaloMapInfo, AFreshMapperHoldsItsConstructionValues) {
    Map map;
    // The arguments are the map, no tracking point manager, synchronous mode and owner id 42, as
    // the checks below read them back.
    const Trevalo mapper(map, nullptr, true, 42);
    EXPECT_EQ(mapper.maxKeyFrames, 999);
    EXPECT_TRUE(mapper.synchronous);
    EXPECT_EQ(&mapper.map, &map);
    EXPECT_EQ(mapper.trackingPointManager, nullptr);
    EXPECT_EQ(mapper.keyFramePointThreshold.load(), 50);
    EXPECT_FALSE(mapper.initialized);
    EXPECT_EQ(mapper.ownerId, 42);
    // The summary's owner id stays -1 until a refresh copies the mapper's id into it, as the
    // refresh test shows with 3.
    EXPECT_EQ(mapper.mapInfo.ownerId.load(), -1);
    EXPECT_EQ(mapper.mapInfo.mapScales.medianDepth, -1.0);
    EXPECT_EQ(mapper.bundleAdjuster.estimatorType, EstimatorType::Cauchy);
    EXPECT_EQ(mapper.bundleAdjuster.lossSigma, 9.0);
    EXPECT_EQ(mapper.bundleAdjuster.squaredErrorThreshold, 5.991 * 5.991);
    EXPECT_FALSE(mapper.bundleAdjuster.fixInitializedPoints || mapper.bundleAdjuster.fixAllPoses ||
                 mapper.bundleAdjuster.fixAllPoints);
    // The expected value is cast to float, so exact equality holds against the float member.
    EXPECT_EQ(mapper.avoidPointsRadius, static_cast<float>(5.3333333333));
    EXPECT_TRUE(mapper.lastKeyFrame.hasData());
    EXPECT_TRUE(mapper.firstKeyFrame.hasData());
    // Both keyframe handles hold data, but each has its own payload.
    EXPECT_NE(mapper.lastKeyFrame.getSharedData(), mapper.firstKeyFrame.getSharedData());
    EXPECT_TRUE(mapper.recentPoints.empty());
}

TEST(TrevaloMapInfo, AKeyframesSceneDepthMedianIsTheMiddleOfNineOrTheTenthSmallest) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        std::vector<float> depths;
        float median;
    };
    // Up to nine finite depths the median is the element at index n / 2; from ten on it is the
    // tenth smallest. For example {5,2,4,1,3} sorts to 1..5 and index 2 gives 3, while ten depths
    // 1..10 give 10, not 6.
    const Case cases[] = {
        {{12, 3, 7, 1, 9, 5, 11, 2, 10, 4, 8, 6}, 10.0f},  // the tenth smallest
        {{5, 2, 4, 1, 3}, 3.0f},                           // index 5 / 2
        {{9, 8, 7, 6, 5, 4, 3, 2, 1}, 5.0f},
        {{10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, 10.0f},
        {{2.5f}, 2.5f},
        {{nan, 3, inf, 1, 2}, 2.0f},  // what is not finite stays out
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.depths));
        Map map;
        const KeyFrame keyFrame;
        addSeenAt(map, keyFrame, c.depths);
        Trevalo mapper(map, nullptr, true, 1);
        mapper.refreshMapInfo();
        EXPECT_EQ(keyFrame->sceneDepthMedian, c.median);
        // With a single keyframe the mean scene depth equals that keyframe's median.
        EXPECT_EQ(mapper.mapInfo.meanSceneDepth.load(), c.median);
    }
}

TEST(TrevaloMapInfo, TheMeanDepthCountsKeyframesWithoutMeasurementsAsAddingNothing) {
    Map map;
    const KeyFrame twelve;
    const KeyFrame five;
    const KeyFrame none;
    addSeenAt(map, twelve, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    addSeenAt(map, five, {1, 2, 3, 4, 5});
    // A keyframe with no measurements keeps the median set below, yet still counts in the divisor.
    addSeenAt(map, none, {});
    none->sceneDepthMedian = 7.0f;

    Trevalo mapper(map, nullptr, true, 2);
    mapper.refreshMapInfo();
    // Twelve depths give a median of 10 and five give 3. Dividing by all three keyframes gives 13
    // / 3, so the empty one adds zero.
    EXPECT_FLOAT_EQ(mapper.mapInfo.meanSceneDepth.load(), (10.0f + 3.0f) / 3.0f);
    EXPECT_EQ(none->sceneDepthMedian, 7.0f);

    // Nor does one whose depths are all broken.
    Map broken;
    const KeyFrame onlyNaN;
    addSeenAt(broken, onlyNaN, {std::numeric_limits<float>::quiet_NaN()});
    onlyNaN->sceneDepthMedian = 8.0f;
    Trevalo brokenMapper(broken, nullptr, true, 2);
    brokenMapper.refreshMapInfo();
    // The only keyframe has no finite depth, so the sum is zero and its stored median is left at
    // 8.
    EXPECT_EQ(brokenMapper.mapInfo.meanSceneDepth.load(), 0.0f);
    EXPECT_EQ(onlyNaN->sceneDepthMedian, 8.0f);
}

TEST(TrevaloMapInfo, TheRefreshListsEveryPointInMapOrderAndStoresTheScales) {
    Map map;
    const KeyFrame first;
    const KeyFrame second;
    std::vector<MapPoint> points = addSeenAt(map, first, {1, 2, 3});
    {
        MapWriter writer(map);
        writer.addKeyFrame(second);
        // The second keyframe also measures points[1], raising its count to 2.
        writer.addMeasurements({{second, points[1], Measurement()}});
        MapPoint unseen = pointAtDepth(4);
        // A point with no measurements is still listed, with count 0.
        writer.addPoints({unseen});
        points.push_back(unseen);
        writer.incrementUpdateCounter();
        writer.updateMapScale();
    }
    // These edits go through the shared payloads after writing, and the refresh reads them.
    points[0]->isInitialized = false;
    points[1]->maxParallax = 12.5f;
    points[2]->worldPos = TooN::makeVector(1.0f, -2.0f, 3.0f);

    Trevalo mapper(map, nullptr, true, 3);
    mapper.initialized = true;
    // A handle placed here before the refresh is gone after it.
    mapper.mapInfo.keyFrameHandles.push_back(first);
    mapper.refreshMapInfo();

    const CachedMapInfo& info = mapper.mapInfo;
    ASSERT_EQ(info.pointPositions.size(), 4u);
    // Counts follow map order: points 0 and 2 seen once, point 1 twice, the unseen point never.
    EXPECT_EQ(info.pointMeasurementCount, (std::vector<std::int32_t>{1, 2, 1, 0}));
    EXPECT_EQ(info.pointInitialized, (std::vector<bool>{false, true, true, true}));
    // Max parallax defaults to 0 for every point except the one set to 12.5.
    EXPECT_EQ(info.pointMaxParallax, (std::vector<float>{0.0f, 12.5f, 0.0f, 0.0f}));
    EXPECT_EQ(info.pointPositions[2].x, 1.0f);
    EXPECT_EQ(info.pointPositions[2].y, -2.0f);
    EXPECT_EQ(info.pointPositions[3].z, 4.0f);
    EXPECT_TRUE(info.keyFrameHandles.empty());
    EXPECT_EQ(info.keyFrameCount.load(), 2);
    EXPECT_EQ(info.pointCount.load(), 4);
    EXPECT_TRUE(info.mapInitialized.load());
    EXPECT_EQ(info.ownerId.load(), 3);
    MapReader reader(map);
    EXPECT_EQ(info.updateCounter.load(), reader.get().getUpdateCounter());
    // The stored scales are the outlier-free ones; on this map zMax agrees with the plain scale
    // too.
    const MapScales expected = reader.getMapScaleWithoutOutliers();
    EXPECT_EQ(info.mapScales.zMax, expected.zMax);
    EXPECT_EQ(info.mapScales.xAvg, expected.xAvg);
    EXPECT_EQ(reader.getMapScale().zMax, expected.zMax);
}

TEST(TrevaloMapInfo, AnEmptyMapRefreshesToZeros) {
    Map map;
    Trevalo mapper(map, nullptr, true, 4);
    // Stale values are seeded here so the checks show that the refresh resets each field.
    mapper.mapInfo.pointPositions.push_back({1, 2, 3});
    mapper.mapInfo.pointInitialized.push_back(true);
    mapper.mapInfo.pointMaxParallax.push_back(1.0f);
    mapper.mapInfo.pointMeasurementCount.push_back(2);
    mapper.mapInfo.keyFrameCount = 5;
    mapper.mapInfo.pointCount = 1;
    mapper.mapInfo.meanSceneDepth = 2.0f;
    mapper.refreshMapInfo();
    const CachedMapInfo& info = mapper.mapInfo;
    EXPECT_TRUE(info.pointPositions.empty());
    EXPECT_TRUE(info.pointInitialized.empty());
    EXPECT_TRUE(info.pointMaxParallax.empty());
    EXPECT_TRUE(info.pointMeasurementCount.empty());
    EXPECT_EQ(info.keyFrameCount.load(), 0);
    EXPECT_EQ(info.pointCount.load(), 0);
    EXPECT_EQ(info.meanSceneDepth.load(), 0.0f);
    // The mapper was never marked initialized, so the summary reports false.
    EXPECT_FALSE(info.mapInitialized.load());
}

TEST(TrevaloMapInfo, CopiesOutOfTheSummary) {
    Map map;
    addSeenAt(map, KeyFrame(), {1, 2});
    {
        MapWriter writer(map);
        // The scale is updated so the summary has scales to compare against getMapScales.
        writer.updateMapScale();
    }
    Trevalo mapper(map, nullptr, true, 5);
    mapper.refreshMapInfo();

    // Three placeholder entries show that getPointCloud replaces the contents rather than
    // appending.
    std::vector<PointXYZ> cloud{{9, 9, 9}, {8, 8, 8}, {7, 7, 7}};
    mapper.getPointCloud(cloud);
    ASSERT_EQ(cloud.size(), 2u);
    EXPECT_EQ(cloud[0].z, 1.0f);
    EXPECT_EQ(cloud[1].z, 2.0f);

    // The same points with their measurements, for what judges them.
    MeasuredPointCloud measured;
    measured.positions.assign(3, {9, 9, 9});
    mapper.getMeasuredPointCloud(measured);
    ASSERT_EQ(measured.positions.size(), 2u);
    EXPECT_EQ(measured.positions[1].z, 2.0f);
    EXPECT_EQ(measured.measurementCounts, mapper.mapInfo.pointMeasurementCount);
    EXPECT_EQ(measured.maxParallax, mapper.mapInfo.pointMaxParallax);

    CachedMapInfo copy;
    // The preset handle and the default owner id of -1 show which fields getMapInfo leaves alone.
    copy.keyFrameHandles.push_back(KeyFrame());
    mapper.getMapInfo(copy);
    EXPECT_EQ(copy.pointMeasurementCount, mapper.mapInfo.pointMeasurementCount);
    EXPECT_EQ(copy.pointInitialized, mapper.mapInfo.pointInitialized);
    EXPECT_EQ(copy.pointMaxParallax, mapper.mapInfo.pointMaxParallax);
    EXPECT_EQ(copy.pointPositions.size(), 2u);
    EXPECT_EQ(copy.keyFrameHandles.size(), 1u);  // not copied
    EXPECT_EQ(copy.ownerId.load(), -1);          // not copied
    EXPECT_EQ(copy.keyFrameCount.load(), 1);
    EXPECT_EQ(copy.pointCount.load(), 2);
    EXPECT_EQ(copy.meanSceneDepth.load(), mapper.mapInfo.meanSceneDepth.load());
    EXPECT_EQ(copy.mapScales.zMax, mapper.getMapScales().zMax);

    // Into the mapper's own summary only the scales and counters are copied: its lists stay.
    mapper.mapInfo.pointMaxParallax.push_back(3.0f);
    // A copy into itself keeps the lists, so the extra parallax entry survives and the size stays
    // 3.
    mapper.getMapInfo(mapper.mapInfo);
    EXPECT_EQ(mapper.mapInfo.pointMaxParallax.size(), 3u);
    EXPECT_EQ(mapper.mapInfo.pointPositions.size(), 2u);
}

TEST(TrevaloMapInfo, StartingOnALoadedMapKeepsTheListsAndTakesTheCounters) {
    Map map;
    addSeenAt(map, KeyFrame(), {1, 2, 3});
    {
        MapWriter writer(map);
        writer.addKeyFrame(KeyFrame());
        writer.updateMapScale();
        writer.incrementUpdateCounter();
        writer.incrementUpdateCounter();
    }
    Trevalo mapper(map, nullptr, true, 6);
    // initMapInfo leaves this stale entry, so the lists keep it while counters, update counter and
    // scales come from the map.
    mapper.mapInfo.pointPositions.push_back({5, 5, 5});
    mapper.initMapInfo();
    EXPECT_EQ(mapper.mapInfo.pointPositions.size(), 1u);
    EXPECT_EQ(mapper.mapInfo.keyFrameCount.load(), 2);
    EXPECT_EQ(mapper.mapInfo.pointCount.load(), 3);
    MapReader reader(map);
    EXPECT_EQ(mapper.mapInfo.updateCounter.load(), reader.get().getUpdateCounter());
    EXPECT_EQ(mapper.mapInfo.mapScales.zMax, reader.getMapScale().zMax);
    EXPECT_TRUE(mapper.mapInfo.mapInitialized.load());
    // On this map, which holds keyframes, initMapInfo also marks the mapper itself as initialized.
    EXPECT_TRUE(mapper.initialized);
}

TEST(TrevaloMapInfo, TheCallbackGetsTheMappersOwnSummaryOnTheRefreshingThread) {
    Map map;
    addSeenAt(map, KeyFrame(), {1});
    Trevalo mapper(map, nullptr, true, 7);
    std::vector<const CachedMapInfo*> seen;
    std::thread::id thread;
    int points = -1;
    // The callback records the address it receives, the calling thread and the point count it
    // sees.
    mapper.setMapInfoCallback([&](CachedMapInfo& info) {
        seen.push_back(&info);
        thread = std::this_thread::get_id();
        points = info.pointCount;
    });
    mapper.refreshMapInfo();
    ASSERT_EQ(seen.size(), 1u);
    // It receives the mapper's own summary object, not a copy.
    EXPECT_EQ(seen[0], &mapper.mapInfo);
    // It runs on the thread that called refreshMapInfo.
    EXPECT_EQ(thread, std::this_thread::get_id());
    EXPECT_EQ(points, 1);

    // A null callback stops further calls, so the count stays at one.
    mapper.setMapInfoCallback(nullptr);
    mapper.refreshMapInfo();
    EXPECT_EQ(seen.size(), 1u);
}

TEST(TrevaloMapInfo, FixingTheMapsPointsLowersTheInsertionThreshold) {
    Map map;
    const std::vector<MapPoint> points = addSeenAt(map, KeyFrame(), {1, 2});
    Trevalo mapper(map, nullptr, true, 8);
    mapper.fixMapPoints();
    EXPECT_TRUE(points[0]->isFixed);
    EXPECT_TRUE(points[1]->isFixed);
    // Fixing the points lowers the keyframe point threshold from its initial 50 to 35.
    EXPECT_EQ(mapper.keyFramePointThreshold.load(), 35);
}

}  // namespace
}  // namespace keldra
