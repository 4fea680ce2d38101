#include "engine/map/Map.h"
#include "engine/map/MapReader.h"
#include "engine/map/MapWriter.h"
#include "engine/mapping/Trevalo.h"
#include "tests/engine/mapping/support/HeldMappingWorker.h"
#include "tests/engine/mapping/support/MapperScene.h"
#include "tests/engine/support/MapScene.h"

#include <gtest/gtest.h>

#include <TooN/se3.h>

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace keldra {
namespace {

using test::addMeasuring;
using test::cameraAt;
using test::gridPoints;
using test::mapperKeyFrame;
using Vec2 = TooN::Vector<2, float>;

Vec2 offsetX(float pixels) {
    return TooN::makeVector(pixels, 0.0f);
}

// 40 initialised points on a grid 5 units ahead, spread over the pyramid's four levels, added
// to `map`.
std::vector<MapPoint> addInitialisedGrid(Map& map) {
    const std::vector<MapPoint> points = gridPoints(40, 8, 5.0f);
    for (std::size_t i = 0; i < points.size(); ++i) {
        points[i].initialize(static_cast<std::int32_t>(i % 4), 1.0f);
    }
    MapWriter(map).addPoints(points);
    return points;
}

// ---------------------------------------------------------------------------------------------
// The fixed keyframes of a window

TEST(TrevaloFixedKeyframes, TheAnchorAndTheBestOrTheBestTwoEndFixedNeverTheLastOrOneWithoutPoints) {
    Map map;
    Trevalo mapper(map, nullptr, true, 1);
    const std::vector<MapPoint> points = gridPoints(12, 4, 5.0f);
    MapWriter(map).addPoints(points);
    // Keyframes whose measurements lie 3, 2, 1, 0 and 0.5 pixels off where they see the points,
    // and one that measures nothing.
    const KeyFrame anchor = mapperKeyFrame(cameraAt(TooN::makeVector(0.0f, 0.0f, 0.0f)), {});
    const KeyFrame two = mapperKeyFrame(cameraAt(TooN::makeVector(0.2f, 0.0f, 0.0f)), {});
    const KeyFrame one = mapperKeyFrame(cameraAt(TooN::makeVector(0.4f, 0.0f, 0.0f)), {});
    const KeyFrame last = mapperKeyFrame(cameraAt(TooN::makeVector(0.6f, 0.0f, 0.0f)), {});
    const KeyFrame half = mapperKeyFrame(cameraAt(TooN::makeVector(0.8f, 0.0f, 0.0f)), {});
    const KeyFrame empty = mapperKeyFrame(cameraAt(TooN::makeVector(1.0f, 0.0f, 0.0f)), {});
    addMeasuring(map, anchor, points, offsetX(3.0f));
    addMeasuring(map, two, points, TooN::makeVector(0.0f, 2.0f));
    addMeasuring(map, one, points, offsetX(-1.0f));
    addMeasuring(map, last, points);
    addMeasuring(map, half, points, offsetX(0.5f));
    MapWriter(map).addKeyFrame(empty);
    mapper.firstKeyFrame = anchor;
    mapper.lastKeyFrame = last;

    struct Case {
        const char* what;
        std::vector<KeyFrame> window;
        std::vector<KeyFrame> fixed;
    };
    const Case cases[] = {
        {"with the anchor: it and the best", {anchor, two, one, last}, {anchor, one}},
        {"without the anchor: the best two", {two, one, last, half}, {one, half}},
        {"a keyframe without points is never taken", {empty, two, one}, {two, one}},
    };
    const std::vector<KeyFrame> all{anchor, two, one, last, half, empty};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every keyframe starts fixed; the anchor's flag is left to the caller.
        for (const KeyFrame& keyFrame : all) {
            keyFrame.setFixed(true);
        }
        mapper.fixTwoKeyframes(c.window);
        for (const KeyFrame& keyFrame : c.window) {
            const bool expected = std::any_of(c.fixed.begin(), c.fixed.end(), [&keyFrame](const KeyFrame& f) {
                return f.getSharedData() == keyFrame.getSharedData();
            });
            EXPECT_EQ(keyFrame.isFixed(), expected) << keyFrame.getIndex();
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Local bundle adjustment

// Two keyframes half a unit apart and points seen by both without error: `fine` initialised
// points made on levels 0 and 1, `coarse` on levels 2 and 3. The first keyframe is the anchor,
// the second the last one.
struct AdjustedScene {
    AdjustedScene(int fine, int coarse) {
        points = gridPoints(fine + coarse, 8, 5.0f);
        for (int i = 0; i < fine + coarse; ++i) {
            points[static_cast<std::size_t>(i)].initialize(i < fine ? i % 2 : 2 + i % 2, 1.0f);
        }
        MapWriter(map).addPoints(points);
        addMeasuring(map, first, points);
        addMeasuring(map, second, points);
        mapper.firstKeyFrame = first;
        mapper.lastKeyFrame = second;
    }

    // A point made on `level`, seen by the first keyframe and (`twice`) the second.
    MapPoint addPoint(int level, bool twice, float depth = 4.0f) {
        MapPoint point;
        point.setWorldPos(TooN::makeVector(0.1f, 0.1f, depth));
        point.initialize(level, 1.0f);
        MapWriter(map).addPoints({point});
        addMeasuring(map, first, {point});
        if (twice) {
            addMeasuring(map, second, {point});
        }
        return point;
    }

    Map map;
    KeyFrame first = mapperKeyFrame(TooN::SE3<float>(), {});
    KeyFrame second = mapperKeyFrame(cameraAt(TooN::makeVector(0.5f, 0.0f, 0.0f)), {});
    std::vector<MapPoint> points;
    Trevalo mapper{map, nullptr, true, 2};
};

TEST(TrevaloLocalAdjustment, TheMapIsInitialisedByMoreThanTenFineTenCoarseAndFiftyPointsMeasuredTwice) {
    struct Case {
        const char* what;
        int fine;
        int coarse;
        int fineSeenOnce;
        int fineBad;
        int fineUninitialised;
        bool initialised;
    };
    const Case cases[] = {
        {"11 fine and 40 coarse", 11, 40, 0, 0, 0, true},
        {"10 fine and 40 coarse", 10, 40, 0, 0, 0, false},
        {"10 and 41", 10, 41, 0, 0, 0, false},
        {"11 and 39", 11, 39, 0, 0, 0, false},
        {"a point seen once does not count", 10, 40, 3, 0, 0, false},
        {"nor a bad one", 10, 40, 0, 3, 0, false},
        {"nor an uninitialised one", 10, 40, 0, 0, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AdjustedScene scene(c.fine, c.coarse);
        for (int i = 0; i < c.fineSeenOnce; ++i) {
            scene.addPoint(0, false);
        }
        for (int i = 0; i < c.fineBad; ++i) {
            scene.addPoint(1, true)->bad = true;
        }
        for (int i = 0; i < c.fineUninitialised; ++i) {
            scene.addPoint(0, true, 4.0f + 0.1f * static_cast<float>(i))->isInitialized = false;
        }
        scene.mapper.executeLocalBundleAdjust(scene.second);
        EXPECT_EQ(scene.mapper.initialized.load(), c.initialised);
        EXPECT_EQ(scene.mapper.mapInfo.mapInitialized.load(), c.initialised);
    }
}

TEST(TrevaloLocalAdjustment, BeforeInitialisationTheAnchorIsFixedAfterwardsNoFlagChanges) {
    for (const bool initialised : {false, true}) {
        SCOPED_TRACE(initialised);
        AdjustedScene scene(5, 5);
        const KeyFrame third = mapperKeyFrame(cameraAt(TooN::makeVector(1.0f, 0.0f, 0.0f)), {});
        addMeasuring(scene.map, third, scene.points);
        scene.mapper.initialized = initialised;
        scene.first.setFixed(false);
        scene.second.setFixed(true);
        third.setFixed(true);
        scene.mapper.executeLocalBundleAdjust(third);
        // Before: the anchor and the best of the window but the last keyframe.
        EXPECT_EQ(scene.first.isFixed(), !initialised);
        EXPECT_EQ(scene.second.isFixed(), initialised);
        EXPECT_TRUE(third.isFixed());
    }
}

TEST(TrevaloLocalAdjustment, BeforeInitialisationTheAnchorAndTheNewKeyframeAloneAreBothHeld) {
    // The first keyframe after a start on a plane, 10 cm from the anchor, sees every point a
    // pixel to the side: an adjustment holding only the anchor would move it (and the map's
    // scale with it) to explain that; the tracked pose is kept and the points take it up.
    Map map;
    Trevalo mapper{map, nullptr, true, 2};
    const std::vector<MapPoint> points = addInitialisedGrid(map);
    const KeyFrame anchor = mapperKeyFrame(TooN::SE3<float>(), {});
    const KeyFrame second = mapperKeyFrame(cameraAt(TooN::makeVector(0.1f, 0.0f, 0.0f)), {});
    addMeasuring(map, anchor, points);
    addMeasuring(map, second, points, offsetX(1.0f));
    mapper.firstKeyFrame = anchor;
    mapper.lastKeyFrame = second;
    const TooN::SE3<float> tracked = second.getCamFromWorld();

    mapper.executeLocalBundleAdjust(second);
    EXPECT_TRUE(anchor.isFixed());
    EXPECT_TRUE(second.isFixed());
    const TooN::Vector<6, float> moved = (second.getCamFromWorld() * tracked.inverse()).ln();
    EXPECT_LT(std::sqrt(TooN::norm_sq(moved)), 1e-6f);
}

TEST(TrevaloLocalAdjustment, AFullWindowThatNothingElseHoldsKeepsItsOldestKeyframeAndTheMapsScale) {
    // An initialised map of keyframes 10 cm apart along x, only the anchor fixed, all seeing the
    // same points; the newest sees them as a lens 3 % longer would, which no pose of its own
    // explains, so the adjustment moves the other keyframes and the points too. Held by the
    // anchor alone, it is free in scale.
    struct Case {
        const char* what;
        int keyFrames;
        // The keyframe at 0.2 fixed besides the anchor.
        bool secondFixed;
        bool oldestHeld;
    };
    const Case cases[] = {
        {"a full window that no keyframe outside holds: its oldest but the anchor is held", 6, false, true},
        {"a young map's window, not full: every keyframe but the anchor moves", 5, false, false},
        {"the keyframe the full window leaves out holds it", 7, false, false},
        {"two fixed keyframes hold it", 6, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Map map;
        Trevalo mapper{map, nullptr, true, 2};
        const std::vector<MapPoint> points = addInitialisedGrid(map);
        std::vector<KeyFrame> keyFrames;
        for (int k = 0; k < c.keyFrames; ++k) {
            const float x = 0.1f * static_cast<float>(k);
            keyFrames.push_back(mapperKeyFrame(cameraAt(TooN::makeVector(x, 0.0f, 0.0f)), {}));
        }
        const KeyFrame& newest = keyFrames.back();
        for (std::size_t k = 0; k + 1 < keyFrames.size(); ++k) {
            addMeasuring(map, keyFrames[k], points);
        }
        {
            const Vec2 middle = TooN::makeVector(320.0f, 240.0f);
            std::vector<Map::Observation> links;
            for (const MapPoint& point : points) {
                Measurement m;
                m.rootPos = middle + 1.03f * (test::pixelOf(newest.getCamFromWorld(), point->worldPos) - middle);
                links.emplace_back(newest, point, m);
            }
            MapWriter writer(map);
            writer.addKeyFrame(newest);
            writer.addMeasurements(links);
        }
        keyFrames.front().setFixed(true);
        keyFrames[2].setFixed(c.secondFixed);
        mapper.firstKeyFrame = keyFrames.front();
        mapper.lastKeyFrame = newest;
        mapper.initialized = true;
        const TooN::SE3<float> oldest = keyFrames[1].getCamFromWorld();

        mapper.executeLocalBundleAdjust(newest);
        // Left free, its pose moves by about 0.02 (translation and angle together, a fifth of its
        // distance from the anchor) when nothing else holds the scale, by 2e-5 or more otherwise.
        const float moved = std::sqrt(TooN::norm_sq((keyFrames[1].getCamFromWorld() * oldest.inverse()).ln()));
        if (c.oldestHeld) {
            EXPECT_LT(moved, 1e-6f);
        } else {
            EXPECT_GT(moved, 1e-5f);
        }
        // Held for the adjustment only: its flag stays.
        EXPECT_FALSE(keyFrames[1].isFixed());
    }
}

TEST(TrevaloLocalAdjustment, TheSecondPassMovesOnlyTheUninitialisedPoints) {
    AdjustedScene scene(30, 30);
    scene.mapper.initialized = true;
    scene.first.setFixed(true);
    // Seen by both keyframes where it truly is, but stored 2 cm off (2 pixels: within the
    // outlier threshold of the first pass, which tests every point).
    const MapPoint loose = scene.addPoint(2, true, 4.5f);
    const TooN::Vector<3, float> truth = loose->worldPos;
    loose->isInitialized = false;
    loose->worldPos += TooN::makeVector(0.02f, -0.01f, 0.0f);
    const TooN::SE3<float> secondPose = scene.second.getCamFromWorld();
    const TooN::Vector<3, float> heldPoint = scene.points[7]->worldPos;
    {
        MapWriter writer(scene.map);
        writer.incrementUpdateCounter();
    }
    const int counter = MapReader(scene.map).get().getUpdateCounter();
    scene.mapper.keyFramePointThreshold = 35;

    scene.mapper.executeLocalBundleAdjust(scene.second);
    EXPECT_NEAR(loose->worldPos[0], truth[0], 1e-3f);
    EXPECT_NEAR(loose->worldPos[1], truth[1], 1e-3f);
    EXPECT_NEAR(loose->worldPos[2], truth[2], 1e-2f);
    EXPECT_FALSE(loose->isInitialized);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(scene.points[7]->worldPos[k], heldPoint[k], 1e-5f);
        EXPECT_NEAR(scene.second.getCamFromWorld().get_translation()[k], secondPose.get_translation()[k], 1e-5f);
    }
    EXPECT_EQ(MapReader(scene.map).get().getUpdateCounter(), counter + 1);
    EXPECT_EQ(scene.mapper.keyFramePointThreshold.load(), 50);
    // Without outliers the summary is refreshed.
    EXPECT_EQ(scene.mapper.mapInfo.pointCount.load(), 61);
    EXPECT_FALSE(MapReader(scene.map).hasBadPoints());
}

TEST(TrevaloLocalAdjustment, AKeyframeThatLeftTheMapEndsTheTaskAtOnce) {
    AdjustedScene scene(5, 5);
    const KeyFrame gone = mapperKeyFrame(cameraAt(TooN::makeVector(1.0f, 0.0f, 0.0f)), {});
    scene.mapper.keyFramePointThreshold = 35;
    const int counter = MapReader(scene.map).get().getUpdateCounter();
    scene.mapper.executeLocalBundleAdjust(gone);
    EXPECT_EQ(MapReader(scene.map).get().getUpdateCounter(), counter);
    EXPECT_EQ(scene.mapper.keyFramePointThreshold.load(), 35);
    EXPECT_EQ(scene.mapper.mapInfo.ownerId.load(), -1);
}

TEST(TrevaloLocalAdjustment, OutliersRaiseTheFlagAndQueueBadPointHandling) {
    // A third keyframe, which the mapper fixes with the anchor, holds the map's scale.
    AdjustedScene scene(20, 20);
    const KeyFrame third = mapperKeyFrame(cameraAt(TooN::makeVector(-0.5f, 0.0f, 0.0f)), {});
    addMeasuring(scene.map, third, scene.points);
    scene.mapper.synchronous = false;
    // Seen 20 pixels off the epipolar line in the second keyframe.
    MapPoint outlier;
    outlier.setWorldPos(TooN::makeVector(0.2f, -0.1f, 4.0f));
    MapWriter(scene.map).addPoints({outlier});
    addMeasuring(scene.map, scene.first, {outlier});
    addMeasuring(scene.map, scene.second, {outlier}, TooN::makeVector(0.0f, 20.0f));
    {
        test::HeldMappingWorker held;
        scene.mapper.executeLocalBundleAdjust(scene.second);
        EXPECT_TRUE(third.isFixed());
        EXPECT_TRUE(outlier->bad);
        EXPECT_TRUE(MapReader(scene.map).hasBadPoints());
        EXPECT_EQ(test::queuedMappingTasks(),
                  (std::vector<test::QueuedMappingTask>{{"HANDLE BAD POINTS", 4, scene.mapper.ownerId}}));
        // Not refreshed: that waits for the handling.
        EXPECT_EQ(scene.mapper.mapInfo.ownerId.load(), -1);
        test::mappingPool().stopForId(scene.mapper.ownerId);
    }
}

// ---------------------------------------------------------------------------------------------
// Bad points

TEST(TrevaloBadPoints, BadPointsLeaveMapAndRecentPointsAndTheForestIsRebuilt) {
    test::InspectedMap map;
    const std::vector<MapPoint> points = gridPoints(6, 3, 4.0f);
    for (std::size_t i = 0; i < points.size(); ++i) {
        points[i]->descriptor = test::descriptorOf(static_cast<int>(i));
    }
    MapWriter(map).addPoints(points);
    addMeasuring(map, mapperKeyFrame(TooN::SE3<float>(), {}), points);
    Trevalo mapper(map, nullptr, true, 3);
    mapper.recentPoints.insert(points.begin(), points.end());
    points[1]->bad = true;
    points[4]->bad = true;

    // Without the map's flag nothing happens.
    mapper.executeHandleBadPoints();
    EXPECT_EQ(MapReader(map).getPoints().size(), 6u);
    EXPECT_EQ(mapper.mapInfo.ownerId.load(), -1);

    map.raiseBadPointFlag();
    mapper.executeHandleBadPoints();
    EXPECT_EQ(MapReader(map).getPoints().size(), 4u);
    EXPECT_FALSE(MapReader(map).get().hasMapPoint(points[1]));
    EXPECT_EQ(mapper.recentPoints.size(), 4u);
    EXPECT_FALSE(mapper.recentPoints.count(points[4]));
    EXPECT_EQ(map.forest.imageCount(), 4u);
    EXPECT_EQ(mapper.mapInfo.pointCount.load(), 4);
    EXPECT_FALSE(map.hasBadPoints());
}

TEST(TrevaloBadPoints, AFlagWithoutBadPointsOnlyRefreshes) {
    test::InspectedMap map;
    const std::vector<MapPoint> points = gridPoints(3, 3, 4.0f);
    MapWriter(map).addPoints(points);
    Trevalo mapper(map, nullptr, true, 4);
    map.raiseBadPointFlag();
    mapper.executeHandleBadPoints();
    EXPECT_EQ(mapper.mapInfo.pointCount.load(), 3);
    EXPECT_EQ(map.forest.imageCount(), 0u);
    EXPECT_TRUE(map.hasBadPoints());
}

// ---------------------------------------------------------------------------------------------
// Redundant keyframes

// The anchor, the last keyframe, a fixed one and candidates; every measurement on level 0
// unless a test says otherwise.
struct RedundancyScene {
    RedundancyScene() {
        for (const KeyFrame& keyFrame : {anchor, last, fixed}) {
            MapWriter(map).addKeyFrame(keyFrame);
        }
        fixed.setFixed(true);
        mapper.firstKeyFrame = anchor;
        mapper.lastKeyFrame = last;
    }

    // A candidate measuring `own` points only it sees and `shared` points each also seen by
    // `others` (at level 0, or `level` for the last shared point).
    std::vector<MapPoint> addCandidate(const KeyFrame& candidate, int own, int shared,
                                       const std::vector<KeyFrame>& others, int level = 0) {
        std::vector<MapPoint> points = gridPoints(own + shared, 4, 5.0f);
        MapWriter(map).addPoints(points);
        addMeasuring(map, candidate, points);
        for (int i = 0; i < shared; ++i) {
            const MapPoint& point = points[static_cast<std::size_t>(own + i)];
            for (const KeyFrame& other : others) {
                addMeasuring(map, other, {point}, TooN::makeVector(0.0f, 0.0f), i == shared - 1 ? level : 0);
            }
        }
        return points;
    }

    bool listed(const KeyFrame& keyFrame) {
        MapReader reader(map);
        const auto& keyFrames = reader.getKeyFrames();
        return std::any_of(keyFrames.begin(), keyFrames.end(),
                           [&keyFrame](const KeyFrame& k) { return k.getSharedData() == keyFrame.getSharedData(); });
    }

    test::InspectedMap map;
    KeyFrame anchor = mapperKeyFrame(TooN::SE3<float>(), {});
    KeyFrame last = mapperKeyFrame(cameraAt(TooN::makeVector(0.3f, 0.0f, 0.0f)), {});
    KeyFrame fixed = mapperKeyFrame(cameraAt(TooN::makeVector(-0.3f, 0.0f, 0.0f)), {});
    Trevalo mapper{map, nullptr, true, 5};
};

TEST(TrevaloRedundantKeyframes, AKeyframeMostOfWhosePointsThreeOthersSeeAtItsLevelGoes) {
    struct Case {
        const char* what;
        int own;
        int shared;
        int lastSharedLevel;
        bool removed;
    };
    const Case cases[] = {
        {"8 of 10 (0.8)", 2, 8, 0, true},
        {"7 of 10 (0.7)", 3, 7, 0, false},
        {"the eighth at another level", 2, 8, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RedundancyScene scene;
        const KeyFrame candidate = mapperKeyFrame(cameraAt(TooN::makeVector(0.1f, 0.1f, 0.0f)), {});
        const std::vector<MapPoint> points =
            scene.addCandidate(candidate, c.own, c.shared, {scene.anchor, scene.last, scene.fixed}, c.lastSharedLevel);
        scene.mapper.executeRemoveRedundantKeyframe();
        EXPECT_EQ(scene.listed(candidate), !c.removed);
        // Its own points go with it.
        EXPECT_EQ(points[0]->bad, c.removed);
        EXPECT_EQ(MapReader(scene.map).getPoints().size(), points.size() - (c.removed ? c.own : 0));
        EXPECT_TRUE(scene.listed(scene.anchor) && scene.listed(scene.last) && scene.listed(scene.fixed));
        if (c.removed) {
            // The forest is the one over the points that stayed: image i is point i.
            EXPECT_EQ(scene.map.forest.imageCount(), MapReader(scene.map).getPoints().size());
        }
    }
}

TEST(TrevaloRedundantKeyframes, OfEquallyRedundantKeyframesTheEarlierGoes) {
    // Each candidate's shared points are seen by the anchor, the last keyframe and the other
    // candidate: once one is gone, the other is no longer redundant.
    RedundancyScene scene;
    const KeyFrame earlier = mapperKeyFrame(cameraAt(TooN::makeVector(0.1f, 0.0f, 0.0f)), {});
    const KeyFrame later = mapperKeyFrame(cameraAt(TooN::makeVector(0.2f, 0.0f, 0.0f)), {});
    MapWriter(scene.map).addKeyFrame(earlier);
    MapWriter(scene.map).addKeyFrame(later);
    scene.addCandidate(earlier, 2, 8, {scene.anchor, scene.last, later});
    scene.addCandidate(later, 2, 8, {scene.anchor, scene.last, earlier});
    scene.mapper.executeRemoveRedundantKeyframe();
    EXPECT_FALSE(scene.listed(earlier));
    EXPECT_TRUE(scene.listed(later));
}

TEST(TrevaloRedundantKeyframes, OverTheLimitKeyframesGoRegardlessUntilNoCandidateIsLeft) {
    RedundancyScene scene;
    const KeyFrame a = mapperKeyFrame(cameraAt(TooN::makeVector(0.1f, 0.0f, 0.0f)), {});
    const KeyFrame b = mapperKeyFrame(cameraAt(TooN::makeVector(0.2f, 0.0f, 0.0f)), {});
    scene.addCandidate(a, 4, 0, {});
    scene.addCandidate(b, 4, 0, {});
    scene.mapper.maxKeyFrames = 1;  // five keyframes: over the limit until none can go
    scene.mapper.executeRemoveRedundantKeyframe();
    EXPECT_FALSE(scene.listed(a));
    EXPECT_FALSE(scene.listed(b));
    EXPECT_EQ(MapReader(scene.map).getKeyFrames().size(), 3u);

    // At the limit, keyframes of no redundancy stay.
    RedundancyScene atLimit;
    const KeyFrame c = mapperKeyFrame(cameraAt(TooN::makeVector(0.1f, 0.0f, 0.0f)), {});
    atLimit.addCandidate(c, 4, 0, {});
    atLimit.mapper.maxKeyFrames = 4;
    atLimit.mapper.executeRemoveRedundantKeyframe();
    EXPECT_TRUE(atLimit.listed(c));
}

TEST(TrevaloRedundantKeyframes, AKeyframeWithoutMeasurementsIsNotRedundant) {
    // Listed first, without measurements (redundancy 0, not 0/0), it does not keep the fully
    // redundant one after it from going.
    RedundancyScene scene;
    const KeyFrame bare = mapperKeyFrame(cameraAt(TooN::makeVector(0.1f, 0.0f, 0.0f)), {});
    MapWriter(scene.map).addKeyFrame(bare);
    const KeyFrame redundant = mapperKeyFrame(cameraAt(TooN::makeVector(0.2f, 0.0f, 0.0f)), {});
    scene.addCandidate(redundant, 0, 5, {scene.anchor, scene.last, scene.fixed});
    scene.mapper.executeRemoveRedundantKeyframe();
    EXPECT_FALSE(scene.listed(redundant));
    EXPECT_TRUE(scene.listed(bare));
}

// A window's point set emptied with its nodes kept holds none of the points (a later removal
// frees them) and fills again as a new set: in order, each point once.
TEST(TrevaloWindowSet, AnEmptiedSetKeepsNoPointAliveAndFillsAgainAsANewOne) {
    const MapPoint none(nullptr);
    s_set<MapPoint> window;
    std::weak_ptr<MapPointData> gone;
    {
        std::vector<MapPoint> first(5);
        window.insert(first.begin(), first.end());
        gone = first[2].getSharedData();
        window.clearKeepingNodes(none);
    }
    EXPECT_TRUE(window.empty());
    EXPECT_TRUE(gone.expired());

    const std::vector<MapPoint> second(3);
    for (const MapPoint& point : {second[2], second[0], second[2], second[1], second[0]}) {
        window.insert(point);
    }
    const std::set<MapPoint> expected(second.begin(), second.end());
    ASSERT_EQ(window.size(), 3u);
    const auto samePoint = [](const MapPoint& a, const MapPoint& b) { return a.getSharedData() == b.getSharedData(); };
    EXPECT_TRUE(std::equal(window.begin(), window.end(), expected.begin(), expected.end(), samePoint));
    EXPECT_FALSE(window.insert(second[1]).second);
    window.clearKeepingNodes(none);
    EXPECT_EQ(second[0].getSharedData().use_count(), 2) << "only the list and `expected` hold the point";
}

}  // namespace
}  // namespace keldra
