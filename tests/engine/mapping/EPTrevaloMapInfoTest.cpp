/*
 * Tests how the EPTrevalo mapper starts from an InitResult and how it sums up its state in a
 * CachedMapInfo. Each test builds a Map through MapWriter, constructs the mapper on it and calls
 * initActiveMap, refreshMapInfo, getMapInfo, getPointCloud, resetAndStopMapping or
 * updateInternalStats. It then checks the result through MapReader and the mapper's own fields:
 * pendingKeyFrames, initializedPoints and mapInfo. The expectations show that the summary takes
 * its points from the converged records in initializedPoints, not from the map's points, and its
 * keyframe handles from pendingKeyFrames. The helpers at the top build converged point records,
 * keyframes that measure points at chosen depths, and textured images.
 */
#include "engine/compute/ComputeEngine.h"
#include "engine/diagnostics/InternalStats.h"
#include "engine/diagnostics/StatsFrameDataEntry.h"
#include "engine/diagnostics/StatsTargetStats3d.h"
#include "engine/image_tracking/InitResult.h"
#include "engine/map/Map.h"
#include "engine/map/MapReader.h"
#include "engine/map/MapWriter.h"
#include "engine/mapping/EPTrevalo.h"
#include "tests/engine/mapping/support/ExternalPoseScene.h"
#include "tests/engine/mapping/support/MapperScene.h"
#include "tests/engine/support/StatsRecordsCleared.h"

#include <gtest/gtest.h>

#include <TooN/se3.h>

#include <memory>
#include <vector>

namespace keldra {
namespace {

using test::at;
using test::bareKeyFrame;
using Vec3 = TooN::Vector<3, float>;

// The record of a converged point at (x, 0, 0).
EPTrevalo::MapPointInitialized convergedAt(float x) {
    // A count of 4 is what the summary test later expects for the first record, next to the 10 it
    // sets by hand.
    EPTrevalo::MapPointInitialized record;
    record.position = PointXYZ{x, 0.0f, 0.0f};
    record.measurementCount = 4;
    return record;
}

// A keyframe at the identity pose listed in the map, measuring one new point per depth on its
// optical axis.
KeyFrame addMeasuringDepths(Map& map, const std::vector<float>& depths) {
    // At the identity pose a point at (0, 0, depth) lies exactly `depth` ahead, so the depths
    // given here are the depths the median and mean checks see.
    const KeyFrame keyFrame = bareKeyFrame(TooN::SE3<float>());
    std::vector<MapPoint> points;
    std::vector<Map::Observation> links;
    for (const float depth : depths) {
        points.push_back(test::pointAt(at(0, 0, depth)));
        // Each link pairs the new point with this keyframe and a default Measurement, so every
        // depth counts as one observation of the keyframe.
        links.emplace_back(keyFrame, points.back(), Measurement());
    }
    // One writer adds the keyframe, its points and their links together, so the map lists the
    // keyframe with all of its observations.
    MapWriter writer(map);
    writer.addKeyFrame(keyFrame);
    writer.addPoints(points);
    writer.addMeasurements(links);
    return keyFrame;
}

// A level-0 image with a texture of its own for each `seed`.
Image<unsigned char> texture(int seed) {
    // The width and height match the mapper scene, so these images fit keyframes built by the
    // mapper helpers.
    Image<unsigned char> image(test::kMapperWidth, test::kMapperHeight, nullptr, FrameColorSpace::Grey);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            *image.ptr(x, y) = static_cast<unsigned char>((x * seed + y * y * 3 + x * y) % 251);
        }
    }
    return image;
}

float laplacianVarianceOf(const Image<unsigned char>& image) {
    float mean = 0.0f;
    float variance = 0.0f;
    // This is the same engine call the mapper's result is compared with, which lets the start test
    // compare the variances with exact equality.
    cmp::ComputeEngine::get_instance().laplacian_mean_variance(image, nullptr, mean, variance);
    return variance;
}

// ---------------------------------------------------------------------------------------------
// Start

TEST(EPTrevaloStart, AGenericStartKeepsTheAdoptedMapStampsItAndBuildsItsForest) {
    Map map;
    const KeyFrame first = bareKeyFrame(test::cameraAt(at(0, 0, 0)));
    const KeyFrame second = bareKeyFrame(test::cameraAt(at(1, 0, 0)));
    for (const KeyFrame& keyFrame : {first, second}) {
        for (int level = 1; level < KeyFrameData::kPyramidLevels; ++level) {
            // Levels 1 and up get 8x8 images; after the start every level, level 0 included, is
            // expected to be 0x0 and Grey.
            keyFrame.getLevel(level).image = Image<unsigned char>(8, 8, nullptr, FrameColorSpace::Grey);
        }
        keyFrame.setFixed(true);
    }
    const MapPoint point = test::pointAt(at(0.5f, 0, 5));
    point->isFixed = true;
    // Descriptor 3 is what the forest lookup at the end searches for.
    point->descriptor = test::descriptorOf(3);
    test::addObserved(map, point, {first, second});
    {
        MapWriter writer(map);
        // The version 70 and the non-unified coordinates are written inside a scope, so the writer
        // is gone before the mapper reads the map; the start is expected to raise the version to
        // 80 and turn unified coordinates on.
        writer.setMapVersion(70);
        writer.useUnifiedCoordSystem(false);
    }
    // The last argument is the owner id that mapInfo.ownerId reports afterwards.
    EPTrevalo mapper(map, nullptr, true, 4);
    InitResult result;
    result.initKind = 5;
    result.firstKeyFrame = first;
    result.thumbnail = {9, 8, 7};

    mapper.initActiveMap(result);

    MapReader reader(map);
    ASSERT_EQ(reader.getKeyFrames().size(), 2u);
    for (const KeyFrame& keyFrame : reader.getKeyFrames()) {
        EXPECT_FALSE(keyFrame.isFixed());
        for (int level = 0; level < KeyFrameData::kPyramidLevels; ++level) {
            EXPECT_EQ(keyFrame.getLevel(level).image.width, 0);
            EXPECT_EQ(keyFrame.getLevel(level).image.height, 0);
            EXPECT_EQ(keyFrame.getLevel(level).image.colorSpace, FrameColorSpace::Grey);
        }
    }
    ASSERT_EQ(reader.getPoints().size(), 1u);
    EXPECT_FALSE(point->isFixed);
    EXPECT_TRUE(reader.isGood());
    EXPECT_EQ(reader.get().getMapVersion(), 80);
    EXPECT_TRUE(reader.get().getUseUnifiedCoordSystem());
    EXPECT_EQ(reader.get().getThumbnail(), (std::vector<unsigned char>{9, 8, 7}));
    // Finding descriptor 3 shows the start built the forest from the adopted point.
    EXPECT_TRUE(test::forestFinds(map, 3));
    EXPECT_TRUE(mapper.pendingKeyFrames.empty());
    EXPECT_TRUE(mapper.initializedPoints.empty());
    // The count of 2 comes from the adopted map's keyframes, since this start leaves
    // pendingKeyFrames empty.
    EXPECT_EQ(mapper.mapInfo.keyFrameCount.load(), 2);
    EXPECT_EQ(mapper.mapInfo.ownerId.load(), 4);
}

// For any other init kind the start empties the map and seeds pendingKeyFrames only with
// externally posed keyframes of the result.
TEST(EPTrevaloStart, OtherKindsResetTheMapAndSeedThePendingListWithExternallyPosedKeyframes) {
    const TooN::SE3<float> poseA = test::cameraAt(at(0.3f, 0, 0), 4.0f);
    const TooN::SE3<float> poseB = test::cameraAt(at(-0.2f, 0.1f, 0), -3.0f);
    struct Case {
        const char* what;
        int kind;
        bool firstPosed;
        bool secondPosed;
        bool secondHasFeatures;
        std::vector<int> seeded;  // 0: the first keyframe, 1: the second
    };
    // A keyframe is seeded only when it has an external pose, and the second one also needs at
    // least one feature. The first keyframe always comes before the second, and kind 0 gives the
    // same seeding as kind 1 for these inputs.
    const Case cases[] = {
        {"both", 1, true, true, true, {0, 1}},
        {"a two-view kind", 0, true, true, true, {0, 1}},
        {"the second without feature points", 2, true, true, false, {0}},
        {"the first without an external pose", 1, false, true, true, {1}},
        {"no external pose", 1, false, false, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Map map;
        // One keyframe and one point are put in the map beforehand, so the emptiness checks show
        // that the start cleared them.
        test::addObserved(map, test::pointAt(at(0, 0, 5)), {bareKeyFrame(test::cameraAt(at(0, 0, 0)))});
        EPTrevalo mapper(map, nullptr, true, 5);
        InitResult result;
        result.initKind = c.kind;
        result.firstKeyFrame = bareKeyFrame(TooN::SE3<float>());
        result.secondKeyFrame = test::mapperKeyFrame(
            TooN::SE3<float>(), c.secondHasFeatures ? std::vector<test::FeaturePlacement>{test::FeaturePlacement{
                                                          10.0f, 20.0f, 0, 0.0, test::descriptorOf(1)}}
                                                    : std::vector<test::FeaturePlacement>{});
        // Different seeds give each keyframe its own texture, so both get a nonzero Laplacian
        // variance.
        result.firstKeyFrame.getLevel(0).image = texture(3);
        result.secondKeyFrame.getLevel(0).image = texture(5);
        if (c.firstPosed) {
            result.firstKeyFrame.setExternalPose(poseA);
        }
        if (c.secondPosed) {
            result.secondKeyFrame.setExternalPose(poseB);
        }

        mapper.initActiveMap(result);

        EXPECT_TRUE(MapReader(map).getKeyFrames().empty());
        EXPECT_TRUE(MapReader(map).getPoints().empty());
        ASSERT_EQ(mapper.pendingKeyFrames.size(), c.seeded.size());
        for (std::size_t i = 0; i < c.seeded.size(); ++i) {
            const bool first = c.seeded[i] == 0;
            const KeyFrame& seeded = first ? result.firstKeyFrame : result.secondKeyFrame;
            EXPECT_EQ(mapper.pendingKeyFrames[i].getSharedData(), seeded.getSharedData());
            // frameId is 0 for the first keyframe and 1 for the second, whatever its place in the
            // pending list: when only the second is seeded, it still carries 1.
            EXPECT_EQ(seeded->frameId, c.seeded[i]);
            EXPECT_EQ(seeded->laplacianVariance, laplacianVarianceOf(seeded.getLevel(0).image));
            EXPECT_GT(seeded->laplacianVariance, 0.0f);
            const TooN::SE3<float> expected = first ? poseA : poseB;
            // A seeded keyframe takes its external pose as its camera-from-world pose.
            EXPECT_TRUE(test::samePose(seeded.getCamFromWorld(), expected));
        }
        EXPECT_EQ(mapper.mapInfo.keyFrameHandles.size(), c.seeded.size());
        EXPECT_EQ(mapper.mapInfo.ownerId.load(), 5);
        // The map counts as initialized even in the "no external pose" case, where nothing is
        // seeded.
        EXPECT_TRUE(mapper.mapInfo.mapInitialized.load());
    }
}

// ---------------------------------------------------------------------------------------------
// Map information

TEST(EPTrevaloMapInfo, TheMeanDepthIsTheKeyframesUpperMiddleDepthsOverAllKeyframes) {
    struct Case {
        std::vector<std::vector<float>> depths;  // per keyframe; empty: listed without observations
        std::vector<float> medians;
        float mean;
    };
    const Case cases[] = {
        {{{3, 1, 2}, {4}, {}}, {2.0f, 4.0f, 7.5f}, 2.0f},
        {{{4, 2, 1, 3}}, {3.0f}, 3.0f},
        {{{12, 3, 7, 1, 9, 5, 11, 2, 10, 4, 8, 6}}, {7.0f}, 7.0f},
        {{}, {}, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.depths));
        Map map;
        std::vector<KeyFrame> keyFrames;
        for (const std::vector<float>& depths : c.depths) {
            if (depths.empty()) {
                keyFrames.push_back(bareKeyFrame(TooN::SE3<float>()));
                // The preset 7.5 is there so the test can show that a refresh leaves the median of
                // a keyframe without observations unchanged.
                keyFrames.back()->sceneDepthMedian = 7.5f;
                MapWriter(map).addKeyFrame(keyFrames.back());
            } else {
                keyFrames.push_back(addMeasuringDepths(map, depths));
            }
        }
        EPTrevalo mapper(map, nullptr, true, 1);

        mapper.refreshMapInfo();

        for (std::size_t k = 0; k < keyFrames.size(); ++k) {
            EXPECT_EQ(keyFrames[k]->sceneDepthMedian, c.medians[k]);
        }
        EXPECT_EQ(mapper.mapInfo.meanSceneDepth.load(), c.mean);
        EXPECT_EQ(mapper.mapInfo.keyFrameCount.load(), static_cast<int>(keyFrames.size()));
        // The map's points are still being refined: the summary lists the converged ones only.
        EXPECT_EQ(mapper.mapInfo.pointCount.load(), 0);
    }
}

TEST(EPTrevaloMapInfo, TheSummaryListsTheConvergedPointsAndThePendingKeyframes) {
    Map map;
    addMeasuringDepths(map, {2, 3});
    EPTrevalo mapper(map, nullptr, true, 6);
    mapper.initializedPoints = {convergedAt(1.0f), convergedAt(2.0f)};
    // A second count of 10 makes the per-point count list differ from element to element, so the
    // order of the list is checked too.
    mapper.initializedPoints[1].measurementCount = 10;
    // The map holds one keyframe and this pending list holds one other; the handles in the summary
    // must be the pending one.
    mapper.pendingKeyFrames = {bareKeyFrame(TooN::SE3<float>())};
    // The counter is raised before the refresh, so the summary has to copy the map's current
    // value.
    MapWriter(map).incrementUpdateCounter();

    mapper.refreshMapInfo();

    const CachedMapInfo& info = mapper.mapInfo;
    ASSERT_EQ(info.pointPositions.size(), 2u);
    EXPECT_EQ(info.pointPositions[1].x, 2.0f);
    EXPECT_EQ(info.pointMeasurementCount, (std::vector<std::int32_t>{4, 10}));
    EXPECT_EQ(info.pointInitialized, (std::vector<bool>{true, true}));
    EXPECT_EQ(info.pointMaxParallax, (std::vector<float>{15.0f, 15.0f}));
    ASSERT_EQ(info.keyFrameHandles.size(), 1u);
    EXPECT_EQ(info.keyFrameHandles[0].getSharedData(), mapper.pendingKeyFrames[0].getSharedData());
    EXPECT_EQ(info.pointCount.load(), 2);
    EXPECT_EQ(info.keyFrameCount.load(), 1);
    MapReader reader(map);
    EXPECT_EQ(info.updateCounter.load(), reader.get().getUpdateCounter());
    EXPECT_EQ(info.mapScales.zMax, reader.getMapScale().zMax);
}

// The counter starts at 0 and each refresh runs before the next push, so the first two refreshes
// see 0 and 1 converged points and report nothing. The third sees 2, a move of two, and reports
// it. The fourth sees 2 again and stays silent. A reset reports the current count again and leaves
// lastNotifiedPointCount at 2.
TEST(EPTrevaloMapInfo, TheCallbackHearsOfAPointCountThatMovedByTwoAndAgainAfterAReset) {
    Map map;
    EPTrevalo mapper(map, nullptr, true, 7);
    std::vector<int> heard;
    mapper.setMapInfoCallback([&heard, &mapper](CachedMapInfo& info) {
        // The callback gets the mapper's own record, not a copy.
        EXPECT_EQ(&info, &mapper.mapInfo);
        heard.push_back(info.pointCount);
    });

    for (const float x : {1.0f, 2.0f}) {
        mapper.refreshMapInfo();
        mapper.initializedPoints.push_back(convergedAt(x));
    }
    EXPECT_TRUE(heard.empty());
    mapper.refreshMapInfo();
    EXPECT_EQ(heard, (std::vector<int>{2}));
    mapper.refreshMapInfo();
    EXPECT_EQ(heard, (std::vector<int>{2}));

    mapper.resetAndStopMapping();
    EXPECT_EQ(heard, (std::vector<int>{2, 2}));
    EXPECT_EQ(mapper.lastNotifiedPointCount, 2);

    // With the callback cleared, a move from 2 to 4 converged points reaches no one.
    mapper.setMapInfoCallback(nullptr);
    mapper.initializedPoints.push_back(convergedAt(3.0f));
    mapper.initializedPoints.push_back(convergedAt(4.0f));
    mapper.refreshMapInfo();
    EXPECT_EQ(heard.size(), 2u);
}

// The destination is filled beforehand with its own handle, owner 99 and three stale positions.
// getMapInfo replaces the point lists, leaving two positions, but leaves the handles and the owner
// as they were.
TEST(EPTrevaloMapInfo, CopiesLeaveThePendingKeyframesAndOwnerOfTheDestinationAndSurviveAReset) {
    Map map;
    addMeasuringDepths(map, {2});
    EPTrevalo mapper(map, nullptr, true, 8);
    mapper.initializedPoints = {convergedAt(1.0f), convergedAt(-1.0f)};
    mapper.pendingKeyFrames = {bareKeyFrame(TooN::SE3<float>())};
    mapper.refreshMapInfo();

    CachedMapInfo destination;
    const KeyFrame theirs;
    destination.keyFrameHandles = {theirs};
    destination.ownerId = 99;
    destination.pointPositions = {PointXYZ{5, 5, 5}, PointXYZ{6, 6, 6}, PointXYZ{7, 7, 7}};
    mapper.getMapInfo(destination);
    ASSERT_EQ(destination.pointPositions.size(), 2u);
    EXPECT_EQ(destination.pointPositions[1].x, -1.0f);
    EXPECT_EQ(destination.pointInitialized.size(), 2u);
    EXPECT_EQ(destination.pointCount.load(), 2);
    EXPECT_EQ(destination.keyFrameCount.load(), 1);
    // The mean depth of 2 comes from the single keyframe measuring depth 2.
    EXPECT_EQ(destination.meanSceneDepth.load(), 2.0f);
    EXPECT_TRUE(destination.mapInitialized.load());
    ASSERT_EQ(destination.keyFrameHandles.size(), 1u);
    EXPECT_EQ(destination.keyFrameHandles[0].getSharedData(), theirs.getSharedData());
    EXPECT_EQ(destination.ownerId.load(), 99);

    // Into its own record: the lists and pending keyframes stay as they are.
    mapper.getMapInfo(mapper.mapInfo);
    EXPECT_EQ(mapper.mapInfo.pointPositions.size(), 2u);
    EXPECT_EQ(mapper.mapInfo.keyFrameHandles.size(), 1u);

    std::vector<PointXYZ> cloud = {PointXYZ{9, 9, 9}};
    // The stale entry is replaced, not appended to: one stale entry becomes the two converged
    // positions, in the order of their records.
    mapper.getPointCloud(cloud);
    ASSERT_EQ(cloud.size(), 2u);
    EXPECT_EQ(cloud[0].x, 1.0f);
    EXPECT_EQ(cloud[1].x, -1.0f);

    // After the reset the converged positions are still served and the pending keyframe stays
    // listed, while the summary's keyframe count drops to 0.
    mapper.resetAndStopMapping();
    cloud = {PointXYZ{9, 9, 9}, PointXYZ{8, 8, 8}, PointXYZ{7, 7, 7}};
    mapper.getPointCloud(cloud);
    ASSERT_EQ(cloud.size(), 2u);
    EXPECT_EQ(cloud[1].x, -1.0f);
    EXPECT_EQ(mapper.mapInfo.keyFrameCount.load(), 0);
    EXPECT_EQ(mapper.pendingKeyFrames.size(), 1u);
    EXPECT_TRUE(MapReader(map).isGood());
}

TEST(EPTrevaloMapInfo, TheStatusLineCountsConvergedPointsKeyframesWaitingTasksAndTheMeanDepth) {
    // The status text is read from the static _localizerMessage of FrameDataEntry, so a
    // StatsRecordsCleared object is kept alive for the whole test.
    const test::StatsRecordsCleared records;
    Map map;
    addMeasuringDepths(map, {1, 2, 3});
    addMeasuringDepths(map, {4});
    MapWriter(map).addKeyFrame(bareKeyFrame(TooN::SE3<float>()));
    EPTrevalo mapper(map, nullptr, true, 9);
    mapper.initializedPoints = {convergedAt(1.0f), convergedAt(2.0f)};
    // The points count 2 comes from the converged records and the keyframes count 3 from the map
    // (two measuring keyframes and one bare). The mean depth 2 is the median of {1, 2, 3}; nothing
    // is queued, so Tasks shows 0.
    mapper.refreshMapInfo();

    InternalStats stats;
    stats.frameData.emplace_back();
    // One frame entry with one 3D target gives updateInternalStats a record for the keyframe and
    // point numbers.
    stats.frameData.back().targets3d.emplace_back();
    mapper.updateInternalStats(stats);

    EXPECT_EQ(InternalStats::FrameDataEntry::_localizerMessage, "pts: 2 kfs: 3 | Tasks: 0 mean depth: 2");
    EXPECT_EQ(stats.frameData.back().targets3d.back().numKeyFrames.current, 3);
    EXPECT_EQ(stats.frameData.back().targets3d.back().numPoints.current, 2);

    // Without a target record only the text changes.
    InternalStats empty;
    EXPECT_NO_THROW(mapper.updateInternalStats(empty));
}

}  // namespace
}  // namespace keldra
