#include "engine/map/Map.h"
#include "engine/map/MapReader.h"
#include "engine/map/MapWriter.h"
#include "engine/mapping/EPTrevalo.h"
#include "engine/mapping/RayAngles.h"
#include "tests/engine/mapping/support/ExternalPoseScene.h"
#include "tests/engine/mapping/support/MapperScene.h"

#include <gtest/gtest.h>

#include <TooN/se3.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace keldra {
namespace {

using test::at;
using test::FeaturePlacement;
using test::ScenePoint;
using Vec2 = TooN::Vector<2, float>;
using Vec3 = TooN::Vector<3, float>;

// Keyframes of a set, their camera indexes stamped as the insertion stamps them.
std::vector<KeyFrame> cameraSet(std::vector<KeyFrame> keyFrames) {
    for (std::size_t i = 0; i < keyFrames.size(); ++i) {
        keyFrames[i]->frameId = static_cast<int>(i);
    }
    return keyFrames;
}

// The measurements of `point` among `measurements`, by keyframe.
std::vector<KeyFrame> observersOf(const std::vector<Map::Observation>& measurements, const MapPoint& point) {
    std::vector<KeyFrame> observers;
    for (const Map::Observation& o : measurements) {
        if (std::get<1>(o).getSharedData() == point.getSharedData()) {
            observers.push_back(std::get<0>(o));
        }
    }
    return observers;
}

TEST(EPTrevaloNewPoints, PointsSeenByTwoCurrentKeyframesAreTriangulatedWithBothMeasurements) {
    const std::vector<ScenePoint> scene = test::scenePoints(40, 300, at(0.25f, 0, 4), 1.6f, 2.0f);
    const std::vector<KeyFrame> set = cameraSet({test::keyFrameSeeing(test::cameraAt(at(0, 0, 0)), scene, 30, 5),
                                                 test::keyFrameSeeing(test::cameraAt(at(0.5f, 0, 0)), scene, 30, 6)});
    Map map;
    EPTrevalo mapper(map, nullptr, true, 1);
    std::vector<MapPoint> points = {MapPoint()};
    std::vector<Map::Observation> measurements;

    mapper.createNewPointsForCurrentKeyframes(set, points, measurements);

    ASSERT_EQ(points.size(), 40u);
    ASSERT_EQ(measurements.size(), 80u);
    for (std::size_t i = 0; i < points.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "point " << i);
        const MapPoint& point = points[i];
        // In the order of the source's features, which list the scene points first.
        EXPECT_LT(TooN::norm_sq(point->worldPos - scene[i].position), 1e-6f);
        EXPECT_EQ(point->response, -1.0f);
        EXPECT_EQ(point->sourceLevel, 0);
        EXPECT_FALSE(point->isInitialized);
        EXPECT_EQ(point->descriptor, test::descriptorOf(scene[i].id));
        const std::vector<KeyFrame> observers = observersOf(measurements, point);
        ASSERT_EQ(observers.size(), 2u);
        EXPECT_EQ(observers[0].getSharedData(), set[0].getSharedData());
        EXPECT_EQ(observers[1].getSharedData(), set[1].getSharedData());
        const Measurement& inSource = std::get<2>(measurements[2 * i]);
        EXPECT_EQ(TooN::norm_sq(inSource.rootPos - set[0]->interestPoints[i].coordsPixel), 0.0f);
        EXPECT_EQ(inSource.desc, test::descriptorOf(scene[i].id));
    }
    // The branch commits nothing itself.
    EXPECT_TRUE(MapReader(map).getPoints().empty());

    mapper.createNewPointsForCurrentKeyframes({set[0]}, points, measurements);
    EXPECT_TRUE(points.empty());
    EXPECT_TRUE(measurements.empty());
}

// Two keyframes 0.5 apart see `count` points; an old keyframe far away measures one point once.
struct BranchScene {
    explicit BranchScene(int count)
        : scene(test::scenePoints(count, 400, at(0.25f, 0, 4), 1.6f, 2.0f)),
          set(cameraSet({test::keyFrameSeeing(test::cameraAt(at(0, 0, 0)), scene),
                         test::keyFrameSeeing(test::cameraAt(at(0.5f, 0, 0)), scene)})),
          lonely(test::pointAt(at(200, 0, 5))) {
        test::addObserved(map, lonely, {test::bareKeyFrame(test::cameraAt(at(200, 0, 0)))});
    }

    Map map;
    std::vector<ScenePoint> scene;
    std::vector<KeyFrame> set;
    MapPoint lonely;
};

TEST(EPTrevaloNewPoints, ABranchOfFewerThanSixPointsIsDroppedAndWithNothingElseTheUntrackedGo) {
    struct Case {
        const char* what;
        int count;
        bool existing;  // measurements of existing points were found
        bool committed;
        bool removalRan;
    };
    const Case cases[] = {
        {"five points, nothing else", 5, false, false, true},
        {"five points and existing measurements", 5, true, false, false},
        {"six points", 6, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BranchScene scene(c.count);
        EPTrevalo mapper(scene.map, nullptr, true, 1);
        std::vector<Map::Observation> existing;
        if (c.existing) {
            existing.emplace_back(scene.set[0], scene.lonely, Measurement());
        }

        mapper.createNewPoints(scene.set, existing);

        MapReader reader(scene.map);
        EXPECT_EQ(reader.getPoints().size(), (c.removalRan ? 0u : 1u) + (c.committed ? 6u : 0u));
        EXPECT_EQ(scene.lonely->bad, c.removalRan);
        EXPECT_EQ(reader.get().hasKeyFrame(scene.set[0]), c.committed);
        EXPECT_EQ(reader.get().hasKeyFrame(scene.set[1]), c.committed);
        EXPECT_EQ(mapper.runPoints.size(), c.committed ? 6u : 0u);
        if (c.committed) {
            for (const MapPoint& point : mapper.runPoints) {
                EXPECT_EQ(reader.get().getMeasurements(point).size(), 2u);
            }
        }
    }
}

// One target feature, two source features whose descriptors lie at the given distances from it;
// only the one at the point's true pixel passes the epipolar test.
TEST(EPTrevaloNewPoints, OfMatchesOntoOneTargetFeatureTheNearestStaysAndOfEquallyNearOnesTheLater) {
    struct Case {
        const char* what;
        int firstBits;
        int secondBits;
        bool firstTrue;  // the first source feature, else the second, sits at the point's pixel
        int created;     // 0: none, 1: from the first source feature, 2: from the second
    };
    const Case cases[] = {
        {"equal distances, the later true", 10, 10, false, 2},
        {"equal distances, the earlier true", 10, 10, true, 0},
        {"the earlier nearer and true", 8, 10, true, 1},
        {"the later nearer and true", 10, 8, false, 2},
    };
    const Vec3 world = at(0.2f, 0.1f, 4.0f);
    const TooN::SE3<float> sourcePose = test::cameraAt(at(0, 0, 0));
    const TooN::SE3<float> targetPose = test::cameraAt(at(0.5f, 0, 0));
    const Vec2 truth = test::pixelOf(sourcePose, world);
    const Vec2 off = truth + TooN::makeVector(0.0f, 30.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const test::Descriptor d = test::descriptorOf(60);
        const Vec2 first = c.firstTrue ? truth : off;
        const Vec2 second = c.firstTrue ? off : truth;
        const Vec2 target = test::pixelOf(targetPose, world);
        const std::vector<KeyFrame> set = cameraSet(
            {test::mapperKeyFrame(sourcePose,
                                  {FeaturePlacement{first[0], first[1], 0, 0.0, test::flipped(d, c.firstBits, 0)},
                                   FeaturePlacement{second[0], second[1], 0, 0.0, test::flipped(d, c.secondBits, 100)}}),
             test::mapperKeyFrame(targetPose, {FeaturePlacement{target[0], target[1], 0, 0.0, d}})});
        Map map;
        EPTrevalo mapper(map, nullptr, true, 1);
        std::vector<MapPoint> points;
        std::vector<Map::Observation> measurements;

        mapper.createNewPointsForCurrentKeyframes(set, points, measurements);

        ASSERT_EQ(points.size(), c.created == 0 ? 0u : 1u);
        if (c.created != 0) {
            const Vec2 expected = c.created == 1 ? first : second;
            EXPECT_EQ(TooN::norm_sq(std::get<2>(measurements[0]).rootPos - expected), 0.0f);
        }
    }
}

TEST(EPTrevaloNewPoints, FurtherMeasurementsStopAtTheFirstTargetWithFewerThanFiveMatches) {
    // Eight points seen by the first and third keyframe, the first three of them by the second.
    const std::vector<ScenePoint> scene = test::scenePoints(8, 500, at(0.4f, 0, 4), 1.2f, 1.0f);
    const std::vector<ScenePoint> firstThree(scene.begin(), scene.begin() + 3);
    const std::vector<KeyFrame> set = cameraSet({test::keyFrameSeeing(test::cameraAt(at(0, 0, 0)), scene),
                                                 test::keyFrameSeeing(test::cameraAt(at(0.4f, 0, 0)), firstThree),
                                                 test::keyFrameSeeing(test::cameraAt(at(0.8f, 0.1f, 0)), scene)});
    Map map;
    EPTrevalo mapper(map, nullptr, true, 1);
    std::vector<MapPoint> points;
    std::vector<Map::Observation> measurements;

    mapper.createNewPointsForCurrentKeyframes(set, points, measurements);

    // Eight from the first keyframe. The second makes none: its three features stand where the
    // first keyframe's points show, and a feature that carries a point makes no second one.
    ASSERT_EQ(points.size(), 8u);
    for (std::size_t i = 0; i < points.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "point " << i);
        const std::vector<KeyFrame> observers = observersOf(measurements, points[i]);
        // The first keyframe's points seen by the second (a pair count of 3) stop there, even
        // though the third (a pair count of 8) saw them too.
        const std::size_t expected = i < 3 ? 1 : 2;
        ASSERT_EQ(observers.size(), expected);
        if (expected == 2) {
            EXPECT_EQ(observers[1].getSharedData(), set[2].getSharedData());
        }
    }
    EXPECT_EQ(measurements.size(), 13u);
}

// The source keyframe at the origin sees a point along its axis; the target, `baseline` to its
// left, sees it at a pixel chosen among many near the bound so that the parallax the search
// measures is the last value on the passing side of the bound (the bound itself when a float
// pixel reaches it), or the first beyond.
TEST(EPTrevaloNewPoints, ParallaxesUpToTheBoundsOfHalfADegreeAndTwentyFiveDegreesPass) {
    struct Case {
        float bound;
        float baseline;
        bool upper;
    };
    const Case cases[] = {{25.0f, 1.0f, true}, {0.5f, 0.05f, false}};
    const CameraModel_<float> camera = test::mapperCamera();
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "bound " << c.bound);
        const float depth = c.baseline / std::tan(c.bound * 3.14159265358979f / 180.0f);
        const TooN::SE3<float> targetPose = test::cameraAt(at(-c.baseline, 0, 0));
        const Vec2 ideal = test::pixelOf(targetPose, at(0, 0, depth));
        // The pixels whose parallax is nearest to the bound on either side.
        Vec2 passing = ideal;
        Vec2 failing = ideal;
        float passingParallax = c.upper ? -1.0f : 1000.0f;
        float failingParallax = c.upper ? 1000.0f : -1.0f;
        for (int step = -2000; step <= 2000; ++step) {
            const Vec2 pixel = ideal + TooN::makeVector(static_cast<float>(step) * 2e-5f, 0.0f);
            Vec2 normalised;
            camera.unprojectPt(pixel, normalised);
            const float parallax = RayAngles::degrees(
                RayAngles::cosine(at(0, 0, 1), TooN::makeVector(normalised[0], normalised[1], 1.0f)), 0.0001f);
            const bool passes = c.upper ? parallax <= c.bound : parallax >= c.bound;
            if (passes && (c.upper ? parallax > passingParallax : parallax < passingParallax)) {
                passingParallax = parallax;
                passing = pixel;
            }
            if (!passes && (c.upper ? parallax < failingParallax : parallax > failingParallax)) {
                failingParallax = parallax;
                failing = pixel;
            }
        }
        // Both sides were reached, each within a few thousandths of a degree of the bound.
        ASSERT_NEAR(passingParallax, c.bound, 5e-3f);
        ASSERT_NEAR(failingParallax, c.bound, 5e-3f);
        for (const bool pass : {true, false}) {
            const Vec2 pixel = pass ? passing : failing;
            const std::vector<KeyFrame> set = cameraSet(
                {test::mapperKeyFrame(test::cameraAt(at(0, 0, 0)),
                                      {FeaturePlacement{320.0f, 240.0f, 0, 0.0, test::descriptorOf(9)}}),
                 test::mapperKeyFrame(targetPose, {FeaturePlacement{pixel[0], pixel[1], 0, 0.0, test::descriptorOf(9)}})});
            Map map;
            EPTrevalo mapper(map, nullptr, true, 1);
            std::vector<MapPoint> points;
            std::vector<Map::Observation> measurements;

            mapper.createNewPointsForCurrentKeyframes(set, points, measurements);

            EXPECT_EQ(points.size(), pass ? 1u : 0u) << "parallax " << (pass ? passingParallax : failingParallax);
        }
    }
}

// A feature of the first keyframe at `feature` sees a point that the second keyframe, 0.5 to the
// side, sees as well; what the map shows in the first keyframe decides whether it is a
// candidate.
TEST(EPTrevaloNewPoints, FeaturesWithin15PixelsOfWhatTheMapShowsAreNoCandidates) {
    enum class Shows { MapPoint, BadMapPoint, ConvergedPoint };
    struct Case {
        const char* what;
        Vec3 shown;   // in the first keyframe's frame (at the origin, looking along +z)
        Vec2 offset;  // of the feature from where the shown point projects
        Shows shows;
        bool candidate;
    };
    const Case cases[] = {
        {"exactly 15 pixels away", at(-1.0f, 0.5f, 4), TooN::makeVector(15.0f, 0.0f), Shows::MapPoint, true},
        {"14.9 pixels away", at(-1.0f, 0.5f, 4), TooN::makeVector(14.9f, 0.0f), Shows::MapPoint, false},
        {"a bad point", at(-1.0f, 0.5f, 4), TooN::makeVector(5.0f, 0.0f), Shows::BadMapPoint, true},
        {"a converged point", at(-1.0f, 0.5f, 4), TooN::makeVector(5.0f, 0.0f), Shows::ConvergedPoint, false},
        {"a point at u = 0", at(-0.64f, 0.0f, 1), TooN::makeVector(10.0f, 0.0f), Shows::MapPoint, false},
        {"a point at u = width", at(0.64f, 0.0f, 1), TooN::makeVector(-10.0f, 0.0f), Shows::MapPoint, true},
        {"a point behind the camera", at(1.0f, -0.5f, -4), TooN::makeVector(5.0f, 0.0f), Shows::MapPoint, true},
    };
    // Depths of 1 and 4 keep the projections exact: (-1, 0.5, 4) shows at (195, 302.5).
    const TooN::SE3<float> firstPose = test::cameraAt(at(0, 0, 0));
    const TooN::SE3<float> secondPose = test::cameraAt(at(0.5f, 0, 0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Behind the camera the point's mirror image lies where the feature looks.
        const Vec3 inFront = c.shown[2] > 0.0f ? c.shown : -c.shown;
        const Vec2 shownPixel = test::pixelOf(firstPose, inFront);
        const Vec2 featurePixel = shownPixel + c.offset;
        Vec2 normalised;
        test::mapperCamera().unprojectPt(featurePixel, normalised);
        const Vec3 seen = 4.0f * TooN::makeVector(normalised[0], normalised[1], 1.0f);
        const Vec2 inSecond = test::pixelOf(secondPose, seen);
        const std::vector<KeyFrame> set =
            cameraSet({test::mapperKeyFrame(
                           firstPose, {FeaturePlacement{featurePixel[0], featurePixel[1], 0, 0.0, test::descriptorOf(11)}}),
                       test::mapperKeyFrame(secondPose,
                                            {FeaturePlacement{inSecond[0], inSecond[1], 0, 0.0, test::descriptorOf(11)}})});
        Map map;
        EPTrevalo mapper(map, nullptr, true, 1);
        if (c.shows == Shows::ConvergedPoint) {
            EPTrevalo::MapPointInitialized record;
            record.position = PointXYZ{c.shown[0], c.shown[1], c.shown[2]};
            mapper.initializedPoints.push_back(record);
        } else {
            const MapPoint point = test::pointAt(c.shown);
            point->bad = c.shows == Shows::BadMapPoint;
            MapWriter(map).addPoints({point});
        }
        std::vector<MapPoint> points;
        std::vector<Map::Observation> measurements;

        mapper.createNewPointsForCurrentKeyframes(set, points, measurements);

        EXPECT_EQ(points.size(), c.candidate ? 1u : 0u);
    }
}

}  // namespace
}  // namespace keldra
