/*
 * Tests EPTrevalo::findMeasurements, which searches the map's points in a set of new keyframes. It
 * fills a list of (keyframe, point, measurement) observations and records the points it searched
 * in runPoints. SearchScene puts one map keyframe at the origin that measured a row of scene
 * points. It then builds new keyframes whose features sit at each point's projection and carry
 * that point's descriptor, with some features moved by a pixel shift or left out. The tests check
 * the search counting, bad marking, the median-residual rejection, the orientation window and the
 * geometric checks on depth, ray angle and the epipolar line.
 */
#include "engine/map/Map.h"
#include "engine/map/MapReader.h"
#include "engine/map/MapWriter.h"
#include "engine/mapping/EPTrevalo.h"
#include "tests/engine/mapping/support/ExternalPoseScene.h"
#include "tests/engine/mapping/support/MapperScene.h"

#include <gtest/gtest.h>

#include <TooN/se3.h>
#include <TooN/so3.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

namespace keldra {
namespace {

using test::at;
using test::FeaturePlacement;
using test::ScenePoint;
using Vec2 = TooN::Vector<2, float>;
using Vec3 = TooN::Vector<3, float>;

// The camera-from-world pose of a camera at `centre` looking along +z, rolled so that its
// heading (atan2(R01, R00)) is `heading` degrees.
TooN::SE3<float> headingAt(const Vec3& centre, float heading) {
    // R00 = cos h and R01 = sin h, so atan2(R01, R00) gives back h. For example, a heading of 10
    // degrees gives R00 of about 0.985 and R01 of about 0.174. The translation -R * centre places
    // the camera centre at `centre`.
    const float h = heading * 3.14159265358979f / 180.0f;
    TooN::Matrix<3, 3, float> rotation = TooN::Identity;
    rotation(0, 0) = std::cos(h);
    rotation(0, 1) = std::sin(h);
    rotation(1, 0) = -std::sin(h);
    rotation(1, 1) = std::cos(h);
    const TooN::SO3<float> cameraFromWorld(rotation);
    return TooN::SE3<float>(cameraFromWorld, -(cameraFromWorld * centre));
}

// A map keyframe at the origin looking along +z that measured `count` scene points 3 to 5
// ahead; the new keyframe looks from `newCentre`.
struct SearchScene {
    explicit SearchScene(int count, Vec3 newCentre = at(0.5f, 0, 0))
        : points(test::scenePoints(count, 100, at(0.25f, 0, 4), 1.6f, 2.0f)),
          mapKeyFrame(test::bareKeyFrame(test::cameraAt(at(0, 0, 0)))),
          newPose(test::cameraAt(newCentre)) {
        for (const ScenePoint& point : points) {
            // Each scene point enters the map with the map keyframe as its only observer.
            mapPoints.push_back(test::addScenePoint(map, point, {mapKeyFrame}));
        }
    }

    // The new keyframe with a feature for every scene point (those listed in `moved` shifted by
    // `shift` pixels, those in `missing` left out).
    KeyFrame newKeyFrame(const std::vector<int>& moved = {}, Vec2 shift = TooN::makeVector(0.0f, 0.0f),
                         const std::vector<int>& missing = {}) const {
        // Features are added in point order, skipping missing ones, so with nothing missing
        // interestPoints[i] belongs to points[i]. Each feature carries its point's descriptor, so
        // a descriptor match picks out that point.
        std::vector<FeaturePlacement> features;
        for (std::size_t i = 0; i < points.size(); ++i) {
            const int index = static_cast<int>(i);
            if (std::find(missing.begin(), missing.end(), index) != missing.end()) {
                continue;
            }
            Vec2 pixel = test::pixelOf(newPose, points[i].position);
            if (std::find(moved.begin(), moved.end(), index) != moved.end()) {
                pixel += shift;
            }
            features.push_back(FeaturePlacement{pixel[0], pixel[1], 0, 0.0, test::descriptorOf(points[i].id)});
        }
        return test::mapperKeyFrame(newPose, features);
    }

    Map map;
    std::vector<ScenePoint> points;
    KeyFrame mapKeyFrame;
    TooN::SE3<float> newPose;
    std::vector<MapPoint> mapPoints;
};

// Points are compared by their shared data, that is by handle identity rather than by position.
bool listedIn(const std::vector<Map::Observation>& found, const MapPoint& point) {
    return std::any_of(found.begin(), found.end(), [&point](const Map::Observation& o) {
        return std::get<1>(o).getSharedData() == point.getSharedData();
    });
}

TEST(EPTrevaloMeasurements, EveryPointIsFoundInANewKeyframeAndCountsTheSearch) {
    SearchScene scene(20);
    EPTrevalo mapper(scene.map, nullptr, true, 1);
    const KeyFrame current = scene.newKeyFrame();
    // `found` starts with a placeholder observation, so the size of 20 shows the call replaces the
    // list rather than appending to it.
    std::vector<Map::Observation> found = {{KeyFrame(), MapPoint(), Measurement()}};

    mapper.findMeasurements({current}, found);

    ASSERT_EQ(found.size(), 20u);
    ASSERT_EQ(mapper.runPoints.size(), 20u);
    for (std::size_t i = 0; i < found.size(); ++i) {
        const auto& [keyFrame, point, measurement] = found[i];
        EXPECT_EQ(keyFrame.getSharedData(), current.getSharedData());
        EXPECT_EQ(point.getSharedData(), scene.mapPoints[i].getSharedData());
        EXPECT_EQ(mapper.runPoints[i].getSharedData(), point.getSharedData());
        // sourceLevel counts the keyframes that searched the point: 1 after one keyframe, and 2
        // after the two of the next test.
        EXPECT_EQ(point->sourceLevel, 1);
        EXPECT_FALSE(point->bad);
        const InterestPoint& feature = current->interestPoints[i];
        EXPECT_EQ(measurement.level, 0);
        EXPECT_EQ(TooN::norm_sq(measurement.rootPos - feature.coordsPixel), 0.0f);
        EXPECT_EQ(measurement.desc, test::descriptorOf(scene.points[i].id));
        EXPECT_EQ(measurement.orientation, 0.0f);
    }
    // The measurements are the insertion's to commit: the map still holds one per point.
    MapReader reader(scene.map);
    EXPECT_FALSE(reader.get().hasKeyFrame(current));
}

// Point 5 is marked bad, so the first keyframe finds 5 points and the second, which lacks point 0,
// finds 4, for 9 in all. runPoints lists point 1 once per keyframe. Point 0 was still searched
// twice and stays good, because the first keyframe found it.
TEST(EPTrevaloMeasurements, EachKeyframeOfTheSetSearchesEveryGoodPointOnce) {
    SearchScene scene(6);
    EPTrevalo mapper(scene.map, nullptr, true, 1);
    scene.mapPoints[5]->bad = true;
    const KeyFrame first = scene.newKeyFrame();
    scene.newPose = test::cameraAt(at(-0.4f, 0.1f, 0));
    // The second keyframe misses point 0.
    const KeyFrame second = scene.newKeyFrame({}, TooN::makeVector(0.0f, 0.0f), {0});
    std::vector<Map::Observation> found;

    mapper.findMeasurements({first, second}, found);

    EXPECT_EQ(found.size(), 9u);
    EXPECT_EQ(
        std::count_if(mapper.runPoints.begin(), mapper.runPoints.end(),
                      [&scene](const MapPoint& p) { return p.getSharedData() == scene.mapPoints[1].getSharedData(); }),
        2);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(scene.mapPoints[static_cast<std::size_t>(i)]->sourceLevel, 2);
        EXPECT_FALSE(scene.mapPoints[static_cast<std::size_t>(i)]->bad);
    }
    // The bad point is never searched, so its count stays at 0.
    EXPECT_EQ(scene.mapPoints[5]->sourceLevel, 0);
}

TEST(EPTrevaloMeasurements, BeyondTenCandidatesTheResidualMedianDropsOutlyingOnesButLeavesTheirPointsGood) {
    struct Case {
        int exact;
        bool kept;
    };
    // The outlying candidate lies 3 pixels along its epipolar line: a squared residual of 9,
    // against max(5, 2.25 * ~0) once there are more than 10 residuals.
    const Case cases[] = {{10, false}, {9, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.exact << " exact candidates and one 3 pixels off");
        // There is one shifted candidate on top of the exact ones, so 10 exact candidates give 11
        // residuals and the median test applies, while 9 give only 10 and the shifted one is kept.
        SearchScene scene(c.exact + 1);
        EPTrevalo mapper(scene.map, nullptr, true, 1);
        std::vector<Map::Observation> found;

        mapper.findMeasurements({scene.newKeyFrame({0}, TooN::makeVector(3.0f, 0.0f))}, found);

        EXPECT_EQ(found.size(), static_cast<std::size_t>(c.exact + (c.kept ? 1 : 0)));
        EXPECT_EQ(listedIn(found, scene.mapPoints[0]), c.kept);
        EXPECT_FALSE(scene.mapPoints[0]->bad);
    }
}

TEST(EPTrevaloMeasurements, APointFoundNowhereEndsBad) {
    struct Case {
        const char* what;
        bool missing;
        int descriptorBytes;
    };
    const Case cases[] = {
        {"no feature with its descriptor", true, 32},
        // A measurement of another descriptor length gives no query row.
        {"its only measurement 16 bytes long", false, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SearchScene scene(4);
        EPTrevalo mapper(scene.map, nullptr, true, 1);
        {
            MapWriter writer(scene.map);
            // Point 2's measurement in the map keyframe is rewritten with a descriptor of the
            // case's length. The 32-byte case keeps the length and instead leaves out the feature.
            Measurement m = writer.get().getMeasurement(scene.mapPoints[2], scene.mapKeyFrame);
            m.desc.resize(static_cast<std::size_t>(c.descriptorBytes));
            writer.addMeasurements({{scene.mapKeyFrame, scene.mapPoints[2], m}});
        }
        std::vector<Map::Observation> found;

        mapper.findMeasurements(
            {scene.newKeyFrame({}, TooN::makeVector(0.0f, 0.0f), c.missing ? std::vector<int>{2} : std::vector<int>{})},
            found);

        // Only point 2 goes unfound; the other three keep their matches and stay good.
        EXPECT_EQ(found.size(), 3u);
        EXPECT_TRUE(scene.mapPoints[2]->bad);
        EXPECT_FALSE(scene.mapPoints[1]->bad);
    }
}

TEST(EPTrevaloMeasurements, FeaturesMustFitTheOrientationWindowOfTheTwoHeadings) {
    // Feature angles less the measurement's orientation, and whether each fits the window of a
    // heading difference of 10 ([340, 360) and [0, 40)) and of 350 ([320, 360) and [0, 20)).
    struct Angle {
        double difference;
        bool atTen;
        bool atThreeFifty;
    };
    const Angle angles[] = {{345, true, true}, {335, false, true}, {35, true, false},  {45, false, false},
                            {0, true, true},   {15, true, true},   {318, false, false}};
    for (const float heading : {10.0f, 350.0f}) {
        SCOPED_TRACE(::testing::Message() << "heading " << heading);
        SearchScene scene(static_cast<int>(std::size(angles)));
        for (std::size_t i = 0; i < scene.points.size(); ++i) {
            MapWriter writer(scene.map);
            Measurement m = writer.get().getMeasurement(scene.mapPoints[i], scene.mapKeyFrame);
            // With the measurement at 100 degrees, a feature at 100 plus the difference, taken
            // modulo 360, sits exactly that difference away. For example, 345 puts the feature at
            // 85.
            m.orientation = 100.0f;
            writer.addMeasurements({{scene.mapKeyFrame, scene.mapPoints[i], m}});
        }
        EPTrevalo mapper(scene.map, nullptr, true, 1);
        const TooN::SE3<float> pose = headingAt(at(0.5f, 0, 0), heading);
        std::vector<FeaturePlacement> features;
        for (std::size_t i = 0; i < scene.points.size(); ++i) {
            const Vec2 pixel = test::pixelOf(pose, scene.points[i].position);
            features.push_back(FeaturePlacement{pixel[0], pixel[1], 0, std::fmod(100.0 + angles[i].difference, 360.0),
                                           test::descriptorOf(scene.points[i].id)});
        }
        // This checks that the pose really has the intended heading before the window expectations
        // are relied on.
        ASSERT_NEAR(EPTrevalo::rollDegrees(test::mapperKeyFrame(pose, {})), heading, 1e-3f);
        std::vector<Map::Observation> found;

        mapper.findMeasurements({test::mapperKeyFrame(pose, features)}, found);

        for (std::size_t i = 0; i < scene.points.size(); ++i) {
            // At heading 10 the windows keep 345, 35, 0 and 15 but not 335, 45 or 318. At 350 they
            // keep 345, 335, 0 and 15 but not 35, 45 or 318.
            EXPECT_EQ(listedIn(found, scene.mapPoints[i]), heading == 10.0f ? angles[i].atTen : angles[i].atThreeFifty)
                << "difference " << angles[i].difference;
        }
    }
}

TEST(EPTrevaloMeasurements, AMatchNeedsDepthRaysThatAgreeAndTheEpipolarLineUnlessTheLensIsDistorted) {
    struct Case {
        const char* what;
        Vec3 mapCentre;
        Vec3 point;
        Vec3 newCentre;
        Vec2 shift;  // of the feature from where the new keyframe sees the point
        bool distorted;
        bool found;
    };
    const Vec2 none = TooN::makeVector(0.0f, 0.0f);
    // The point is 2 ahead of the origin, so a new centre at z 1.94 leaves it 0.06 in front, which
    // passes, while 1.96 leaves 0.04, which fails. From x = 1 the rays to (0, 0, 3) differ by
    // atan(1/3), about 18 degrees, which passes; from x = 2 they differ by atan(2/3), about 34
    // degrees, which fails.
    const Case cases[] = {
        {"0.06 in front", at(0.5f, 0, 0), at(0, 0, 2), at(0, 0, 1.94f), none, false, true},
        {"0.04 in front", at(0.5f, 0, 0), at(0, 0, 2), at(0, 0, 1.96f), none, false, false},
        {"rays 18 degrees apart", at(1.0f, 0, 0), at(0, 0, 3), at(0, 0, 0), none, false, true},
        {"rays 34 degrees apart", at(2.0f, 0, 0), at(0, 0, 3), at(0, 0, 0), none, false, false},
        {"8 pixels off the epipolar line", at(0.5f, 0, 0), at(0, 0, 3), at(0, 0, 0), TooN::makeVector(0.0f, 8.0f),
         false, false},
        {"8 pixels off, through a distorting lens", at(0.5f, 0, 0), at(0, 0, 3), at(0, 0, 0),
         TooN::makeVector(0.0f, 8.0f), true, true},
        {"meeting behind the cameras", at(0.5f, 0, 0), at(0, 0, 3), at(0, 0, 0), TooN::makeVector(-100.0f, 0.0f), false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Map map;
        // The map keyframe faces the point from its own centre, so only the new keyframe's
        // placement varies from case to case.
        const KeyFrame mapKeyFrame = test::bareKeyFrame(test::lookAt(c.mapCentre, c.point));
        const MapPoint point = test::addScenePoint(map, ScenePoint{c.point, 7, 0.0}, {mapKeyFrame});
        EPTrevalo mapper(map, nullptr, true, 1);
        const TooN::SE3<float> pose = test::cameraAt(c.newCentre);
        const Vec2 pixel = test::pixelOf(pose, c.point) + c.shift;
        const KeyFrame current =
            test::mapperKeyFrame(pose, {FeaturePlacement{pixel[0], pixel[1], 0, 0.0, test::descriptorOf(7)}});
        if (c.distorted) {
            CameraModel_<float> camera;
            // The intrinsics are given with all distortion terms at 0, but the RadialTangential
            // mode alone is enough for an 8-pixel epipolar offset to be accepted.
            camera.setupCameraWithParams(test::kMapperWidth, test::kMapperHeight,
                                         {500.0f, 500.0f, 320.0f, 240.0f, 0.0f, 0.0f, 0.0f, 0.0f},
                                         DistortionMode::RadialTangential);
            current.setCameraModel(camera);
        }
        std::vector<Map::Observation> found;

        mapper.findMeasurements({current}, found);

        EXPECT_EQ(found.size(), c.found ? 1u : 0u);
        // The point is the only one in the map, so it ends bad exactly when this search fails to
        // find it.
        EXPECT_EQ(point->bad, !c.found);
    }
}

}  // namespace
}  // namespace keldra
