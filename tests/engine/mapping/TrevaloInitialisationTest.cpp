/*
 * Checks how Trevalo::initActiveMap builds the first map from an InitResult, chosen by its
 * initKind. Kinds 1 and 2 lay the first keyframe's features onto a plane. Kind 0 builds points
 * from two keyframes and their trails, and can rescale and turn the map. Kind 5 adopts the points
 * already in the map, while kinds 0, 1 and 2 start from an emptied map. Each start is judged by
 * the points in the map, the mapper's recentPoints, mapInfo.pointCount, firstKeyFrame,
 * lastKeyFrame and initialized flag, and the map's version and thumbnail. findDominantPlane is
 * compared with an SVD least-squares fit and with degenerate inputs.
 */
#include "engine/foundation/OXRandGen.h"
#include "engine/foundation/RandomStream.h"
#include "engine/image_tracking/InitResult.h"
#include "engine/map/Map.h"
#include "engine/map/MapReader.h"
#include "engine/map/MapWriter.h"
#include "engine/mapping/Trevalo.h"
#include "tests/engine/mapping/support/MapperScene.h"
#include "tests/engine/support/MapScene.h"

#include <gtest/gtest.h>

#include <TooN/SVD.h>
#include <TooN/se3.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace keldra {
namespace {

using test::at;
using test::cameraAt;
using test::descriptorOf;
using test::FeaturePlacement;
using test::mapperKeyFrame;
using Vec3 = TooN::Vector<3, float>;

// A result of `kind` whose first keyframe has these features, taken at `pose`.
InitResult planeResult(int kind, const TooN::SE3<float>& pose, const std::vector<FeaturePlacement>& features) {
    InitResult result;
    result.initKind = kind;
    result.pose = pose;
    result.firstKeyFrame = mapperKeyFrame(pose, features);
    // The map takes this thumbnail, and the plane test checks that getThumbnail returns these
    // three bytes.
    result.thumbnail = {1, 2, 3};
    return result;
}

FeaturePlacement featureAt(float x, float y, int id) {
    // The level is id % 4 and the orientation 10 * id, so feature 1 has level 1 and orientation
    // 10, which the plane test expects on the centre point.
    return FeaturePlacement{x, y, id % 4, 10.0 * id, descriptorOf(id)};
}

// ---------------------------------------------------------------------------------------------
// The plane start

TEST(TrevaloPlaneStart, FeaturesGoOnThePlaneOfTheirKindWhereTheirRaysMeetIt) {
    // The camera two units from the plane z = 0, facing it.
    const TooN::SE3<float> pose(TooN::SO3<float>(), at(0.0f, 0.0f, 2.0f));
    // `height` is the world z the points must land on and `depth` their camera z. The pose maps
    // world z = 0 to depth 2, so kind 2's height of 1 gives a depth of 2 + 1 = 3.
    struct Case {
        int kind;
        float height;
        float depth;
    };
    for (const Case& c : {Case{1, 0.0f, 2.0f}, Case{2, 1.0f, 3.0f}}) {
        SCOPED_TRACE(c.kind);
        test::InspectedMap map;
        Trevalo mapper(map, nullptr, true, 1);
        // Kept to show that a plane start leaves lastKeyFrame as it was.
        const KeyFrame lastBefore = mapper.lastKeyFrame;
        InitResult result =
            planeResult(c.kind, pose, {featureAt(100, 50, 0), featureAt(320, 240, 1), featureAt(600, 400, 2)});
        // Only feature 1 has this response, so the centre point's response of 7.5 shows the value
        // is copied from its own feature.
        result.firstKeyFrame->interestPoints[1].response = 7.5;
        result.firstKeyFrame.fillLUT(480);
        mapper.initActiveMap(result);

        MapReader reader(map);
        // One point per feature: all three rays meet the plane in front of the camera.
        ASSERT_EQ(reader.getPoints().size(), 3u);
        for (const MapPoint& point : reader.getPoints()) {
            EXPECT_NEAR(point->worldPos[2], c.height, 1e-5f);
            EXPECT_NEAR((pose * point->worldPos)[2], c.depth, 1e-5f);
            // Plane points start uninitialised and are queued among the recent points.
            EXPECT_FALSE(point->isInitialized);
            EXPECT_TRUE(mapper.recentPoints.count(point));
            // Where its feature lies.
            const Measurement& seen = reader.getMeasurement(point, result.firstKeyFrame);
            // Projecting the placed point back must land on its feature's recorded position, so
            // the point lies on its feature's ray.
            TooN::Vector<2, float> pixel = test::pixelOf(pose, point->worldPos);
            EXPECT_NEAR(pixel[0], seen.rootPos[0], 1e-3f);
            EXPECT_NEAR(pixel[1], seen.rootPos[1], 1e-3f);
            EXPECT_EQ(seen.desc, point->descriptor);
        }
        // The features sort by row (50, 240, 400), so index 1 is the feature at (320, 240).
        const MapPoint& centre = reader.getPoints()[1];
        EXPECT_EQ(centre->response, 7.5f);
        EXPECT_EQ(centre->sourceLevel, 1);
        EXPECT_EQ(centre->orientation, 10.0f);
        EXPECT_EQ(centre->descriptor, descriptorOf(1));

        EXPECT_EQ(reader.get().getMapVersion(), 80);
        EXPECT_TRUE(reader.get().getUseUnifiedCoordSystem());
        EXPECT_EQ(reader.get().getThumbnail(), (std::vector<unsigned char>{1, 2, 3}));
        // The forest holds one image per point, so 3 here.
        EXPECT_EQ(map.forest.imageCount(), 3u);
        // The plane start fixes the first keyframe but does not mark the mapper initialised.
        EXPECT_FALSE(mapper.initialized);
        EXPECT_TRUE(result.firstKeyFrame.isFixed());
        EXPECT_EQ(mapper.firstKeyFrame.getSharedData(), result.firstKeyFrame.getSharedData());
        EXPECT_EQ(mapper.lastKeyFrame.getSharedData(), lastBefore.getSharedData());
        EXPECT_EQ(mapper.mapInfo.pointCount.load(), 3);
    }
}

// The plane faces the camera, so every feature meets it at a depth equal to the distance. At 15
// all three points are kept and at 16 all are dropped.
TEST(TrevaloPlaneStart, FeaturesMeetingThePlaneBeyondFifteenUnitsAreDropped) {
    for (const float distance : {15.0f, 16.0f}) {
        SCOPED_TRACE(distance);
        Map map;
        Trevalo mapper(map, nullptr, true, 2);
        InitResult result = planeResult(1, TooN::SE3<float>(TooN::SO3<float>(), at(0.0f, 0.0f, distance)),
                                        {featureAt(10, 10, 0), featureAt(320, 240, 1), featureAt(630, 470, 2)});
        mapper.initActiveMap(result);
        EXPECT_EQ(MapReader(map).getPoints().size(), distance == 15.0f ? 3u : 0u);
        // The keyframe goes into the map even when none of its features gives a point.
        EXPECT_EQ(MapReader(map).getKeyFrames().size(), 1u);
    }
}

TEST(TrevaloPlaneStart, ARayAlongThePlaneIsDroppedAndLeavesAGapInTheNumbering) {
    // Looking along the plane from two units above it: the centre row's ray never meets it, the
    // rows below look down onto it.
    TooN::Matrix<3, 3, float> alongPlane = TooN::Zeros;
    // The camera's x axis is world x, its image-down axis is world -z and its viewing axis is
    // world y. Rows below the centre therefore look downward.
    alongPlane[0] = at(1.0f, 0.0f, 0.0f);
    alongPlane[1] = at(0.0f, 0.0f, -1.0f);
    alongPlane[2] = at(0.0f, 1.0f, 0.0f);
    const TooN::SO3<float> level(alongPlane);
    // Translating by -(R c) puts the camera centre at c = (0, -5, 2), two units above z = 0.
    const TooN::SE3<float> pose(level, -(level * at(0.0f, -5.0f, 2.0f)));
    Map map;
    Trevalo mapper(map, nullptr, true, 2);
    InitResult result = planeResult(1, pose, {featureAt(300, 400, 0), featureAt(320, 240, 1), featureAt(340, 430, 2)});
    // Point indices come from this shared counter, so the dropped centre ray still uses up
    // firstIndex.
    const std::int32_t firstIndex = Indexable<MapPoint>::_counter.load();
    mapper.initActiveMap(result);
    MapReader reader(map);
    const std::vector<MapPoint>& points = reader.getPoints();
    // The centre row's ray is parallel to the plane, so only the rows at 400 and 430 give points.
    ASSERT_EQ(points.size(), 2u);
    for (const MapPoint& point : points) {
        EXPECT_NEAR(point->worldPos[2], 0.0f, 1e-4f);
    }
    // The centre row comes first among the features (they are sorted by row): the kept points
    // have the indices after the one it took.
    EXPECT_EQ(points.front().getIndex(), firstIndex + 1);
    EXPECT_EQ(points.back().getIndex(), firstIndex + 2);
}

// ---------------------------------------------------------------------------------------------
// The two-view start

// 60 points on the plane z = 4 + x / 2 (tilted about 27 degrees about y) and 10 off it, seen
// from the origin and from half a unit to the right. Every point lies where both keyframes see it
// on whole pixels (its disparity 250 / z is whole), so the trails' truncated positions are exact
// and the adjustment has nothing to move. Each trail's descriptors have rows of their own.
struct ViewPairScene {
    // `normalise` is passed to result.normalizeMap and decides whether the start rescales and
    // turns the map.
    explicit ViewPairScene(bool normalise) {
        // On the plane: column 1320 - 16 k at depth 250 / k.
        for (int k = 43; world.size() < 60; ++k) {
            // Two rows per k, so k runs 43 to 72 for the 60 plane points. Against the half-unit
            // baseline the disparity 250 / z equals k, a whole number.
            for (const int row : {180, 300}) {
                if (world.size() < 60) {
                    world.push_back(pointSeenAt(1320 - 16 * k, row, 250.0f / static_cast<float>(k)));
                }
            }
        }
        // Off it: half a unit or more nearer.
        for (int j = 0; j < 10; ++j) {
            const int column = 100 + 40 * j;
            // This is the plane's depth on the centre-row ray of this column. For j = 0, column
            // 100 gives 4 / 1.22, about 3.279. k = ceil(250 / 2.779) = 90, which places the point
            // at 2.778, more than half a unit nearer and on a whole disparity.
            const float onPlane = 4.0f / (1.0f - 0.5f * static_cast<float>(column - 320) / 500.0f);
            const int k = static_cast<int>(std::ceil(250.0f / (onPlane - 0.5f)));
            world.push_back(pointSeenAt(column, 240, 250.0f / static_cast<float>(k)));
        }
        std::vector<FeaturePlacement> firstFeatures;
        std::vector<FeaturePlacement> secondFeatures;
        // The first keyframe's feature i sees world[i] with id i. The second keyframe lists the
        // points in reverse, so world[j] is its feature 69 - j with id 100 + j.
        for (int i = 0; i < 70; ++i) {
            firstFeatures.push_back(test::featureSeeing(TooN::SE3<float>(), world[static_cast<std::size_t>(i)], i));
            // The second keyframe's rows in reverse order.
            secondFeatures.push_back(
                test::featureSeeing(secondPose, world[static_cast<std::size_t>(69 - i)], 100 + 69 - i));
        }
        // initKind 0 selects the two-view start.
        result.initKind = 0;
        result.normalizeMap = normalise;
        result.firstKeyFrame = mapperKeyFrame(TooN::SE3<float>(), firstFeatures);
        result.secondKeyFrame = mapperKeyFrame(secondPose, secondFeatures);
        result.thumbnail = {9};
        for (int i = 0; i < 70; ++i) {
            SlamTrail trail;
            const Vec3& p = world[static_cast<std::size_t>(i)];
            const TooN::Vector<2, float> inFirst = test::pixelOf(TooN::SE3<float>(), p);
            const TooN::Vector<2, float> inSecond = test::pixelOf(secondPose, p);
            // The positions are whole pixels by construction, so rounding loses nothing.
            trail.firstPosition =
                Point2d_<int>(static_cast<int>(std::lround(inFirst[0])), static_cast<int>(std::lround(inFirst[1])));
            trail.currentPosition =
                Point2d_<int>(static_cast<int>(std::lround(inSecond[0])), static_cast<int>(std::lround(inSecond[1])));
            trail.point = p;
            // The trail descriptors (500 + i) match neither keyframe. The point's descriptor of
            // descriptorOf(5) below therefore shows it is taken from a keyframe measurement.
            trail.descriptor = descriptorOf(500 + i);
            // For point 5 this is 5 % 4 = 1, the sourceLevel the test expects.
            trail.level = i % 4;
            trail.firstLevel = 0;
            trail.firstIndex = i;
            // This becomes the level of the second keyframe's measurement, checked as 1 for point
            // 5.
            trail.currentLevel = 1;
            trail.currentIndex = 69 - i;
            trail.angle = 5.0f;
            trail.response = 3.0;
            trail.tracked = true;
            trail.triangulated = true;
            result.trails.push_back(trail);
        }
        // Trails that are not both tracked and triangulated give no point.
        result.trails.push_back(result.trails[0]);
        result.trails.back().tracked = false;
        result.trails.push_back(result.trails[1]);
        result.trails.back().triangulated = false;
    }

    // The point the first keyframe sees at the whole pixel (column, row), `depth` ahead.
    static Vec3 pointSeenAt(int column, int row, float depth) {
        // Inverts the projection with focal length 500 and centre (320, 240). For example, column
        // 632 and row 300 at depth 5 give (3.12, 0.6, 5).
        return at(static_cast<float>(column - 320) / 500.0f * depth, static_cast<float>(row - 240) / 500.0f * depth,
                  depth);
    }

    // Half a unit to the right, so a point at depth z shifts 250 / z pixels between the keyframes.
    TooN::SE3<float> secondPose = cameraAt(at(0.5f, 0.0f, 0.0f));
    std::vector<Vec3> world;
    InitResult result;
    test::InspectedMap map;
    Trevalo mapper{map, nullptr, false, 3};
};

// The median depth (the upper middle one) of the points the keyframe measures.
float medianDepth(const Map& map, const KeyFrame& keyFrame) {
    // Depth is the camera-frame z of each measured point.
    std::vector<float> depths;
    for (const auto& link : map.getMeasurements(keyFrame)) {
        depths.push_back((keyFrame.getCamFromWorld() * link.first->worldPos)[2]);
    }
    std::sort(depths.begin(), depths.end());
    // For an even count this takes the upper middle value: with 70 depths it is sorted index 35.
    return depths[depths.size() / 2];
}

TEST(TrevaloViewPairStart, TheMapIsScaledToAUnitMedianAndItsPlaneTurnedOntoZZero) {
    // The mapper's stream, and with it the plane fit's draws, come from this one.
    RandomStream random(5);
    // While bound, the mapper's random draws come from `random`, so the plane fit is repeatable.
    const RandomStream::Binding binding(random);
    ViewPairScene scene(true);
    scene.mapper.initActiveMap(scene.result);

    MapReader reader(scene.map);
    const std::vector<MapPoint>& points = reader.getPoints();
    // 70 usable trails give 70 points; the two disabled copies give none.
    ASSERT_EQ(points.size(), 70u);
    const KeyFrame& second = scene.result.secondKeyFrame;
    // After normalising, the second keyframe's median depth is one unit.
    EXPECT_NEAR(medianDepth(reader.get(), second), 1.0f, 1e-4f);
    // Points keep trail order, so the first 60 are the plane points, now on z = 0.
    for (std::size_t i = 0; i < 60; ++i) {
        EXPECT_NEAR(points[i]->worldPos[2], 0.0f, 1e-3f) << i;
    }
    for (std::size_t i = 60; i < 70; ++i) {
        // The off-plane points started at least half a unit off before scaling, and stay clearly
        // off z = 0.
        EXPECT_GT(std::fabs(points[i]->worldPos[2]), 0.05f) << i;
    }
    EXPECT_TRUE(scene.mapper.initialized);
    EXPECT_TRUE(reader.isGood());
    EXPECT_EQ(scene.mapper.lastKeyFrame.getSharedData(), second.getSharedData());
    EXPECT_EQ(scene.mapper.firstKeyFrame.getSharedData(), scene.result.firstKeyFrame.getSharedData());
    EXPECT_TRUE(scene.result.firstKeyFrame.isFixed());
    EXPECT_EQ(reader.get().getMapVersion(), 80);
    EXPECT_TRUE(reader.get().getUseUnifiedCoordSystem());
    // The forest holds one image per point, as in the plane start.
    EXPECT_EQ(scene.map.forest.imageCount(), 70u);
    EXPECT_EQ(scene.mapper.recentPoints.size(), 70u);
    EXPECT_EQ(scene.mapper.mapInfo.pointCount.load(), 70);
    // A zero width shows the second keyframe's level-0 image is no longer held after the start.
    EXPECT_EQ(second.getLevel(0).image.width, 0);
    // Each point measured in both keyframes with their descriptor rows, and its descriptor the
    // first of the two (the most central of two).
    const MapPoint& point = points[5];
    // The first keyframe's feature 5 carries descriptorOf(5), and the second keyframe's
    // measurement of the same point carries descriptorOf(105).
    EXPECT_EQ(reader.getMeasurement(point, scene.result.firstKeyFrame).desc, descriptorOf(5));
    EXPECT_EQ(reader.getMeasurement(point, second).desc, descriptorOf(105));
    EXPECT_EQ(reader.getMeasurement(point, second).level, 1);
    EXPECT_EQ(point->descriptor, descriptorOf(5));
    EXPECT_EQ(point->sourceLevel, 1);
    EXPECT_TRUE(point->isInitialized);
    // Synchronous only while it adjusted.
    EXPECT_FALSE(scene.mapper.synchronous);
}

TEST(TrevaloViewPairStart, WithoutNormalisingTheInitialisersScaleAndFrameStay) {
    ViewPairScene scene(false);
    scene.mapper.initActiveMap(scene.result);
    MapReader reader(scene.map);
    ASSERT_EQ(reader.getPoints().size(), 70u);
    // Without normalising, every point stays where the trails put it, to within 1e-3.
    for (std::size_t i = 0; i < 70; ++i) {
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(reader.getPoints()[i]->worldPos[k], scene.world[i][k], 1e-3f) << i;
        }
    }
    EXPECT_TRUE(reader.isGood());
    EXPECT_TRUE(scene.mapper.initialized);
}

TEST(TrevaloViewPairStart, ASecondKeyframeWithoutPositiveMedianDepthScalesNothing) {
    for (const float median : {0.0f, -2.0f, 2.0f}) {
        SCOPED_TRACE(median);
        Map map;
        Trevalo mapper(map, nullptr, true, 4);
        InitResult result;
        // No features and no trails, so no points; only the keyframe poses and the median matter.
        result.firstKeyFrame = mapperKeyFrame(TooN::SE3<float>(), {});
        result.secondKeyFrame = mapperKeyFrame(cameraAt(at(1.0f, 0.0f, 0.0f)), {});
        result.secondKeyFrame->sceneDepthMedian = median;
        mapper.initActiveMap(result);
        // Without trails the median stays what it was.
        const float x = result.secondKeyFrame.getCamFromWorld().get_translation()[0];
        // The camera at x = 1 has translation x = -1. A positive median m divides it, giving -0.5
        // for m = 2. A median of 0 or -2 leaves -1.
        EXPECT_EQ(x, median > 0.0f ? -1.0f / median : -1.0f);
        EXPECT_TRUE(mapper.initialized);
    }
}

TEST(TrevaloViewPairStart, TrailsWhoseDescriptorRowsTheKeyframesLackGiveNoPoint) {
    ViewPairScene scene(false);
    // The first keyframe has features 0 to 69, so 70 is out of range, as is -1 below. Both trails
    // are skipped, leaving 68 points.
    scene.result.trails[3].firstIndex = 70;
    scene.result.trails[4].currentIndex = -1;
    scene.mapper.initActiveMap(scene.result);
    EXPECT_EQ(MapReader(scene.map).getPoints().size(), 68u);
}

// ---------------------------------------------------------------------------------------------
// The generic start and the dispatch

TEST(TrevaloGenericStart, AdoptsTheMapTheInitialiserBuiltWhileOtherKindsResetIt) {
    // Kind 5 is expected to keep the prepared map; kinds 0, 1 and 2 are expected to empty it.
    for (const int kind : {5, 0, 1, 2}) {
        SCOPED_TRACE(kind);
        test::InspectedMap map;
        InitResult result;
        result.initKind = kind;
        result.thumbnail = {4, 4};
        result.firstKeyFrame = mapperKeyFrame(TooN::SE3<float>(), {});
        result.secondKeyFrame = mapperKeyFrame(cameraAt(at(0.5f, 0.0f, 0.0f)), {});
        // An image with no pixel data. The adopting start must leave its width at 0.
        result.firstKeyFrame.getLevel(0).image = Image<unsigned char>(64, 48, nullptr, FrameColorSpace::Grey);
        // The grid gives five points at depth 3, each measured by both keyframes.
        const std::vector<MapPoint> points = test::gridPoints(5, 5, 3.0f);
        MapWriter(map).addPoints(points);
        test::addMeasuring(map, result.firstKeyFrame, points);
        test::addMeasuring(map, result.secondKeyFrame, points);
        Trevalo mapper(map, nullptr, true, 5);
        // A default point that is not in the map. Adoption leaves it in recentPoints, so the count
        // stays 1.
        const MapPoint recent;
        mapper.recentPoints.insert(recent);

        mapper.initActiveMap(result);
        MapReader reader(map);
        if (kind != 5) {
            // These kinds clear the prepared points, and their empty keyframes and trails add
            // none.
            EXPECT_TRUE(reader.getPoints().empty());
            continue;
        }
        EXPECT_EQ(reader.getPoints().size(), 5u);
        EXPECT_EQ(result.firstKeyFrame.getLevel(0).image.width, 0);
        EXPECT_TRUE(result.firstKeyFrame.isFixed());
        // Adoption makes the second keyframe the last one.
        EXPECT_EQ(mapper.lastKeyFrame.getSharedData(), result.secondKeyFrame.getSharedData());
        EXPECT_EQ(reader.get().getMapVersion(), 80);
        EXPECT_TRUE(reader.get().getUseUnifiedCoordSystem());
        EXPECT_EQ(reader.get().getThumbnail(), (std::vector<unsigned char>{4, 4}));
        EXPECT_TRUE(reader.isGood());
        EXPECT_TRUE(mapper.initialized);
        EXPECT_EQ(mapper.mapInfo.pointCount.load(), 5);
        EXPECT_EQ(map.forest.imageCount(), 5u);
        EXPECT_EQ(mapper.recentPoints.size(), 1u);
    }
}

// ---------------------------------------------------------------------------------------------
// The dominant plane

// The normal of the least-squares plane through the points (its z made non-positive).
Vec3 fittedNormal(const std::vector<Vec3>& points) {
    TooN::Vector<3, double> mean = TooN::Zeros;
    for (const Vec3& p : points) {
        mean += TooN::makeVector<double>(p[0], p[1], p[2]);
    }
    mean /= static_cast<double>(points.size());
    TooN::Matrix<3, 3, double> scatter = TooN::Zeros;
    for (const Vec3& p : points) {
        const TooN::Vector<3, double> d = TooN::makeVector<double>(p[0], p[1], p[2]) - mean;
        // Sum of outer products of the centred points, the 3x3 scatter matrix.
        scatter += d.as_col() * d.as_row();
    }
    // Through the singular value decomposition of the scatter: the last right vector.
    TooN::SVD<3, 3, double> svd(scatter);
    // LAPACK-style SVD orders singular values from largest to smallest. The last row of VT is
    // therefore the direction of least spread, the plane normal.
    const TooN::Vector<3, double> n = svd.get_VT()[2];
    // Flips the normal so that its z is never positive, matching the convention checked on the
    // mapper's result.
    const double sign = n[2] > 0.0 ? -1.0 : 1.0;
    return TooN::makeVector(static_cast<float>(sign * n[0]), static_cast<float>(sign * n[1]),
                            static_cast<float>(sign * n[2]));
}

TEST(TrevaloDominantPlane, TheNormalIsTheLeastSquaresPlaneOfTheInliers) {
    for (const unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> across(-2.0f, 2.0f);
        std::uniform_real_distribution<float> noise(-0.003f, 0.003f);
        const Vec3 planeNormal = TooN::unit(at(0.2f, -0.5f, 1.0f));
        // u and v span the plane, both orthogonal to the normal.
        const Vec3 u = TooN::unit(planeNormal ^ at(1.0f, 0.0f, 0.0f));
        const Vec3 v = planeNormal ^ u;
        std::vector<Vec3> inliers;
        std::vector<MapPoint> points;
        for (int i = 0; i < 300; ++i) {
            const float a = across(random);
            const float b = across(random);
            Vec3 p = at(0.3f, -0.2f, 1.0f) + a * u + b * v + noise(random) * planeNormal;
            // One point in five is lifted 0.3 to 1.3 units along the normal. The other 240, with 3
            // mm of noise, are the inliers.
            if (i % 5 == 4) {
                p += (0.3f + 0.5f * std::fabs(across(random))) * planeNormal;  // off the plane
            } else {
                inliers.push_back(p);
            }
            points.emplace_back();
            points.back().setWorldPos(p);
        }
        Map map;
        MapWriter(map).addPoints(points);
        Trevalo mapper(map, nullptr, true, 6);
        // Seeds the generator that findDominantPlane draws from, so each seed's result repeats.
        OXRandGen::seed(seed);
        MapReader reader(map);
        const TooN::SE3<float> plane = mapper.findDominantPlane(reader);

        const Vec3 expected = fittedNormal(inliers);
        // Row 2 of the rotation is the world direction that becomes z, the plane's normal.
        const Vec3 found = plane.get_rotation().get_matrix()[2];
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(found[k], expected[k], 1e-4f);
        }
        EXPECT_LE(found[2], 0.0f);
        // The inliers' mean goes to the origin, the plane onto z = 0.
        Vec3 mean = TooN::Zeros;
        for (const Vec3& p : inliers) {
            mean += p;
        }
        mean /= static_cast<float>(inliers.size());
        // The transform takes the inliers' centroid to the origin.
        const Vec3 moved = plane * mean;
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(moved[k], 0.0f, 1e-4f);
        }
        for (const Vec3& p : inliers) {
            EXPECT_NEAR((plane * p)[2], 0.0f, 0.01f);
        }
        // The new x axis is the old one laid into the plane.
        const TooN::Matrix<3, 3, float>& R = plane.get_rotation().get_matrix();
        // The new x axis lies in the span of old x and the normal, so it is orthogonal to their
        // cross product.
        EXPECT_NEAR(R[0] * (R[2] ^ at(1.0f, 0.0f, 0.0f)), 0.0f, 1e-5f);
        // Of the two in-plane directions the positive one along old x is taken.
        EXPECT_GT(R[0][0], 0.0f);
    }
}

TEST(TrevaloDominantPlane, TooFewDistinctOrCollinearPointsGiveTheIdentity) {
    struct Case {
        const char* what;
        std::vector<Vec3> points;
    };
    std::vector<Vec3> line;
    for (int i = 0; i < 20; ++i) {
        line.push_back(at(0.5f * static_cast<float>(i), 1.0f, 2.0f));
    }
    // Each case has fewer than three distinct points or only collinear ones, so no single plane is
    // defined.
    const Case cases[] = {
        {"none", {}},
        {"two", {at(0, 0, 1), at(1, 0, 1)}},
        {"three, two alike", {at(0, 0, 1), at(1, 0, 1), at(0, 0, 1)}},
        {"many on two places", {at(0, 0, 1), at(1, 0, 1), at(0, 0, 1), at(1, 0, 1), at(0, 0, 1)}},
        {"collinear", line},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Map map;
        std::vector<MapPoint> points;
        for (const Vec3& p : c.points) {
            points.emplace_back();
            points.back().setWorldPos(p);
        }
        MapWriter(map).addPoints(points);
        Trevalo mapper(map, nullptr, true, 7);
        MapReader reader(map);
        const TooN::SE3<float> plane = mapper.findDominantPlane(reader);
        // A zero log means the rotation and translation are both identity.
        EXPECT_EQ(TooN::norm_sq(plane.ln()), 0.0f);
    }
}

TEST(TrevaloDominantPlane, APlaneAcrossTheXAxisTakesTheYAxisForItsFirstRow) {
    // Points on x = 2: the normal is the x axis, which cannot be laid into the plane.
    Map map;
    std::vector<MapPoint> points;
    for (int i = 0; i < 30; ++i) {
        points.emplace_back();
        // A 6 by 5 grid on the plane x = 2, so the normal is the x axis.
        points.back().setWorldPos(at(2.0f, static_cast<float>(i % 6), static_cast<float>(i / 6)));
    }
    MapWriter(map).addPoints(points);
    Trevalo mapper(map, nullptr, true, 8);
    OXRandGen::seed(3);
    MapReader reader(map);
    const TooN::SE3<float> plane = mapper.findDominantPlane(reader);
    const TooN::Matrix<3, 3, float>& R = plane.get_rotation().get_matrix();
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            // Projecting old x into a plane whose normal is x would give a zero vector. Finite
            // entries show another first row is used.
            EXPECT_TRUE(std::isfinite(R(r, c)));
        }
    }
    for (const MapPoint& point : points) {
        // All 30 points lie on the plane, so each maps to z = 0.
        EXPECT_NEAR((plane * point->worldPos)[2], 0.0f, 1e-4f);
    }
}

}  // namespace
}  // namespace keldra
