// The generic initializer: the first frame's pose and placement, the statistics, brute-force
// measurements, new points and the successor step.

#include "engine/diagnostics/InternalStats.h"
#include "engine/diagnostics/StatsFrameDataEntry.h"
#include "engine/diagnostics/StatsTargetStats3d.h"
#include "engine/map/MapWriter.h"
#include "engine/slam_init/GenericInitializer.h"
#include "tests/engine/slam_init/support/GenericScene.h"
#include "tests/engine/support/StatsRecordsCleared.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace keldra {
namespace {

using test::GenericPoint;
using test::GenericScene;
using test::Point3;

// A float value of pi, used for the degree conversions below.
constexpr float kPiF = 3.14159265f;

// A device orientation, row by row, of the rotation rows and translation.
std::array<float, 16> orientationOf(const TooN::Matrix<3, 3, float>& rows, const Point3& t) {
    // Value-initialising the array leaves the bottom row at 0 0 0, and m[15] = 1 completes it. The
    // layout is row-major, 4r + c, so the translation sits at 3, 7 and 11.
    std::array<float, 16> m{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            m[static_cast<std::size_t>(4 * r + c)] = rows(r, c);
        }
        m[static_cast<std::size_t>(4 * r + 3)] = t[r];
    }
    m[15] = 1.0f;
    return m;
}

// The rotation about x by `angle`: the tilt atan2(r21, r22) of its rows is the angle.
TooN::Matrix<3, 3, float> tiltedBy(float angle) {
    // TooN::Data fills row by row, so r21 = sin(angle) and r22 = cos(angle), and atan2 returns the
    // angle for any value in (-pi, pi].
    return TooN::Data(1.0f, 0.0f, 0.0f, 0.0f, std::cos(angle), -std::sin(angle), 0.0f, std::sin(angle),
                      std::cos(angle));
}

// Compares coordinate by coordinate; a tolerance of 0 demands exact equality.
void expectNear(const Point3& a, const Point3& b, float tolerance) {
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(a[k], b[k], tolerance) << "coordinate " << k;
    }
}

// A frame of `count` feature points: the first `placeable` on grid pixels above row 440, the
// others in rows 450 to 479, which the default pose does not place.
KeyFrame frameWithPlaceable(std::size_t count, std::size_t placeable, std::mt19937& random) {
    std::vector<GenericPoint> points;
    for (std::size_t i = 0; i < count; ++i) {
        // The x position cycles through 30 columns 20 pixels apart, from 10 to 590.
        const float x = 10.0f + static_cast<float>(i % 30) * 20.0f;
        // Placeable points fill grid rows 10, 30, 50 and so on; even index 500 lands on row 330.
        // Unplaceable ones use rows 450 to 478.
        const float y = i < placeable ? 10.0f + static_cast<float>(i / 30) * 20.0f
                                      : 450.0f + static_cast<float>(i % 29);
        points.push_back({x, y, test::randomDescriptor(random)});
    }
    return test::genericFrame(points);
}

// ---------------------------------------------------------------------------------------------
// The first frame

TEST(GenericFirstFrame, MoreThan500InterestPointsAndAtLeast350PlacedStartTheMap) {
    // For each case: the total feature count, how many features lie on placeable rows, and the
    // expected result of process().
    struct Case {
        std::size_t count;
        std::size_t placeable;
        int state;
    };
    // 500 all-placeable points fail on the count, 501 with 349 placed fail on placement, and 501
    // with 350 placed start the map.
    for (const Case& c : {Case{500, 500, 0}, Case{501, 349, 0}, Case{501, 350, 1}}) {
        SCOPED_TRACE(testing::Message() << c.count << " points, " << c.placeable << " placeable");
        GenericScene scene;
        GenericInitializer initializer(1, "", scene.collection);
        // The same reset-then-initialize order as the Started fixture below, before the first
        // process().
        initializer.reset();
        initializer.initialize();
        KeyFrame frame = frameWithPlaceable(c.count, c.placeable, scene.random);
        EXPECT_EQ(initializer.process(frame), c.state);
        const MapReader reader(scene.map());
        // A refused frame leaves the map with no points and no keyframes.
        if (c.state == 0) {
            EXPECT_TRUE(reader.getPoints().empty());
            EXPECT_TRUE(reader.getKeyFrames().empty());
            continue;
        }
        // Only placed features become map points; in the 501/350 case the 151 points in low rows
        // are dropped.
        EXPECT_EQ(reader.getPoints().size(), 350u);
        ASSERT_EQ(reader.getKeyFrames().size(), 1u);
        EXPECT_TRUE(reader.getKeyFrames()[0].isFixed());
        EXPECT_EQ(reader.get().getMeasurements(frame).size(), 350u);
        EXPECT_TRUE(reader.isGood());
        EXPECT_EQ(initializer.measurements.size(), 350u);
        EXPECT_EQ(initializer.getResult().initKind, 5);
        for (const MapPoint& point : reader.getPoints()) {
            // First-frame points lie on the floor plane z = 0 but are not yet initialized; only a
            // completed start initializes them.
            EXPECT_FALSE(point->isInitialized);
            EXPECT_NEAR(point.getWorldPos()[2], 0.0f, 1e-5f);
        }
    }
}

TEST(GenericFirstFrame, TheDefaultPosePlacesPixelsOnTheFloor) {
    GenericScene scene;
    GenericInitializer initializer(1, "", scene.collection);
    std::mt19937 random(2);
    // Three probes on column 320: the image centre, 100 pixels lower, and row 448.
    std::vector<GenericPoint> points{{320.0f, 240.0f, test::randomDescriptor(random)},
                                     {320.0f, 340.0f, test::randomDescriptor(random)},
                                     {320.0f, 448.0f, test::randomDescriptor(random)}};
    // 400 grid points on rows 10 to 270, plus 100 on row 460, give 503 features in all, more than
    // the 500 needed.
    for (std::size_t i = 0; i < 400; ++i) {
        points.push_back({10.0f + static_cast<float>(i % 30) * 20.0f, 10.0f + static_cast<float>(i / 30) * 20.0f,
                          test::randomDescriptor(random)});
    }
    for (std::size_t i = 0; i < 100; ++i) {
        points.push_back({5.0f + static_cast<float>(i) * 6.0f, 460.0f, test::randomDescriptor(random)});
    }
    KeyFrame frame = test::genericFrame(points);
    // The default pose puts the world origin at depth √2 on the optical axis, with a 45 degree
    // tilt: R(1,2) = sin 45° ≈ 0.7071.
    ASSERT_EQ(initializer.process(frame), 1);
    const TooN::SE3<float>& pose = frame.getCamFromWorld();
    expectNear(pose.get_translation(), TooN::makeVector(0.0f, 0.0f, 1.414214f), 1e-6f);
    EXPECT_NEAR(pose.get_rotation().get_matrix()(1, 2), 0.7071068f, 1e-6f);
    EXPECT_FALSE(initializer.domeMode);
    const MapReader reader(scene.map());
    EXPECT_EQ(reader.getPoints().size(), 402u);  // rows from 448 on are not placed
    const auto& seen = reader.get().getMeasurements(frame);
    for (const auto& [point, measurement] : seen) {
        // Pixel positions are copied without rounding, so exact comparison finds the probe
        // features' measurements.
        if (measurement.rootPos[0] == 320.0f && measurement.rootPos[1] == 240.0f) {
            expectNear(point.getWorldPos(), TooN::makeVector(0.0f, 0.0f, 0.0f), 1e-5f);
        }
        if (measurement.rootPos[0] == 320.0f && measurement.rootPos[1] == 340.0f) {
            // Worked: a floor point (0, y, 0) maps to camera y = 0.7071·y and z = √2 − 0.7071·y.
            // For y = 1/3 that is 0.2357 / 1.1785 = 0.2, the normalised y of row 340.
            expectNear(point.getWorldPos(), TooN::makeVector(0.0f, 1.0f / 3.0f, 0.0f), 1e-5f);
            EXPECT_EQ(measurement.level, 0);
            EXPECT_EQ(measurement.orientation, 10.0f);
            // The placed point takes its descriptor from the frame's feature.
            EXPECT_EQ(point->descriptor, points[1].descriptor);
            EXPECT_EQ(point->response, 2.0f);
        }
        EXPECT_NE(measurement.rootPos[1], 448.0f);
    }
}

TEST(GenericFirstFrame, TheOrientationPoseKeepsTheCameraBetweenTwoAndFourFromTheOrigin) {
    struct Case {
        Point3 given;
        Point3 used;
    };
    // Given z = 7 yields (0, 0, 4) and z = 0 yields (0, 0, 2), both with x and y dropped; z = 3 is
    // kept whole.
    const Case cases[] = {
        {TooN::makeVector(0.5f, -0.2f, 7.0f), TooN::makeVector(0.0f, 0.0f, 4.0f)},
        {TooN::makeVector(0.5f, -0.2f, 0.0f), TooN::makeVector(0.0f, 0.0f, 2.0f)},
        {TooN::makeVector(0.5f, -0.2f, 3.0f), TooN::makeVector(0.5f, -0.2f, 3.0f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given[2]);
        GenericScene scene;
        GenericInitializer initializer(1, "", scene.collection);
        // A tilt of -0.785 matches the default's 45 degrees, so only the given translation changes
        // the pose; element (1,1) checks that the rotation comes from the orientation.
        std::array<float, 16> m = orientationOf(tiltedBy(-0.785f), c.given);
        initializer.updateOrientation(m.data());
        KeyFrame frame = scene.firstFrame();
        initializer.process(frame);
        expectNear(initializer.firstPose.get_translation(), c.used, 1e-6f);
        expectNear(frame.getCamFromWorld().get_translation(), c.used, 1e-6f);
        EXPECT_NEAR(initializer.firstPose.get_rotation().get_matrix()(1, 1), std::cos(0.785f), 1e-5f);
    }
}

TEST(GenericFirstFrame, AnOrientationThatIsNoRotationLeavesTheDefaultPose) {
    GenericScene scene;
    GenericInitializer initializer(1, "", scene.collection);
    // All-zero rotation rows are not a rotation, so the default pose stays. m[11] is row 2, column
    // 3: the z translation it would otherwise use.
    std::array<float, 16> m{};  // rows of zeros
    m[11] = 3.0f;
    initializer.updateOrientation(m.data());
    KeyFrame frame = scene.firstFrame();
    EXPECT_EQ(initializer.process(frame), 1);
    expectNear(initializer.firstPose.get_translation(), TooN::makeVector(0.0f, 0.0f, 1.414214f), 1e-6f);
    // Null is ignored.
    initializer.updateOrientation(nullptr);
    // updateOrientation(nullptr) leaves the stored orientation unchanged.
    EXPECT_EQ(initializer.deviceOrientation[11], 3.0f);
}

TEST(GenericFirstFrame, TheTiltChoosesBetweenThePlaneAndTheDome) {
    struct Case {
        float tilt;
        bool dome;
    };
    // The dome is chosen at tilts 0.99 and -0.99 but not at 0.98 or 3.0, so the sign does not
    // matter here, and a near-upside-down tilt stays on the plane.
    for (const Case& c : {Case{0.98f, false}, Case{0.99f, true}, Case{3.0f, false}, Case{-0.99f, true}}) {
        SCOPED_TRACE(c.tilt);
        GenericScene scene;
        GenericInitializer initializer(1, "", scene.collection);
        // A translation z of 3 is inside the 2-to-4 range, so the orientation's pose is used as
        // given.
        std::array<float, 16> m = orientationOf(tiltedBy(c.tilt), TooN::makeVector(0.0f, 0.0f, 3.0f));
        initializer.updateOrientation(m.data());
        std::mt19937 random(3);
        // All 501 points are placeable, so the frame is accepted in both modes and only the point
        // placement differs.
        KeyFrame frame = frameWithPlaceable(501, 501, random);
        initializer.process(frame);
        EXPECT_EQ(initializer.domeMode, c.dome);
        const MapReader reader(scene.map());
        if (c.dome) {
            continue;
        }
        // In plane mode every placed point lies on z = 0.
        for (const MapPoint& point : reader.getPoints()) {
            EXPECT_NEAR(point.getWorldPos()[2], 0.0f, 1e-4f);
        }
    }
}

TEST(GenericFirstFrame, DomePointsAreUnderTheFramePose) {
    GenericScene scene;
    GenericInitializer initializer(1, "", scene.collection);
    const TooN::Matrix<3, 3, float> rows = tiltedBy(1.5f);
    std::array<float, 16> m = orientationOf(rows, TooN::makeVector(0.1f, 0.2f, 3.0f));
    initializer.updateOrientation(m.data());
    std::mt19937 random(4);
    KeyFrame frame = frameWithPlaceable(501, 501, random);
    ASSERT_EQ(initializer.process(frame), 1);
    EXPECT_TRUE(initializer.domeMode);
    const TooN::SE3<float> P = frame.getCamFromWorld();
    // In dome mode the frame takes the orientation's rotation and translation as given, with x =
    // 0.1 and y = 0.2 not dropped.
    const TooN::SE3<float> expected(TooN::SO3<float>(rows), TooN::makeVector(0.1f, 0.2f, 3.0f));
    EXPECT_LT(test::rotationDistance(P, expected), 1e-5f);
    // firstPose and currentPose both equal the frame's pose exactly.
    expectNear(initializer.firstPose.get_translation(), P.get_translation(), 0.0f);
    expectNear(initializer.currentPose.get_translation(), P.get_translation(), 0.0f);
    EXPECT_LT(test::rotationDistance(initializer.firstPose, P), 1e-6f);
    const MapReader reader(scene.map());
    // In dome mode all 501 features become points.
    ASSERT_EQ(reader.getPoints().size(), 501u);
    for (const auto& [point, measurement] : reader.get().getMeasurements(frame)) {
        // The dome point of the pixel's ray, in camera coordinates, taken to the world by P.
        const TooN::Vector<2, float> u = TooN::makeVector((measurement.rootPos[0] - 320.0f) / 500.0f,
                                                          (measurement.rootPos[1] - 240.0f) / 500.0f);
        const float phi = std::atan2(u[1], u[0]);
        // phi is the pixel's direction around the centre and theta = atan2(0.7, |u|). The centre
        // pixel gives theta = 90° and Xc = (0, 0, 4); |u| = 0.7 gives theta = 45°, radius 3·0.707
        // ≈ 2.12 and z = 6·0.707 − 2 ≈ 2.24.
        const float theta = std::atan2(0.7f, std::sqrt(u * u));
        const Point3 Xc = TooN::makeVector(3.0f * std::cos(theta) * std::cos(phi), 3.0f * std::cos(theta) * std::sin(phi),
                                           6.0f * std::sin(theta) - 2.0f);
        expectNear(point.getWorldPos(), P.inverse() * Xc, 1e-4f);
    }
}

TEST(GenericFirstFrame, ANewFirstFrameEmptiesTheMapFirst) {
    GenericScene scene;
    GenericInitializer initializer(1, "", scene.collection);
    KeyFrame first = scene.firstFrame();
    ASSERT_EQ(initializer.process(first), 1);
    // scene.firstFrame() places 520 map points.
    EXPECT_EQ(scene.mapPoints(), 520u);
    initializer.reset();
    std::mt19937 random(5);
    KeyFrame refused = frameWithPlaceable(500, 500, random);
    // The map is emptied even though this new first frame is then refused.
    EXPECT_EQ(initializer.process(refused), 0);
    EXPECT_EQ(scene.mapPoints(), 0u);
    EXPECT_EQ(scene.mapKeyFrames(), 0u);
}

TEST(GenericFirstFrame, WithoutACollectionOrAMapTheInitializerWaits) {
    // The messages checked below are static members of FrameDataEntry, shared by every test, so
    // they are checked under this guard.
    const test::StatsRecordsCleared cleared;
    std::mt19937 random(6);
    KeyFrame frame = frameWithPlaceable(501, 501, random);
    for (const bool withCollection : {false, true}) {
        SCOPED_TRACE(withCollection);
        // Both a null collection and an empty MapCollection leave no map to write to, and every
        // call waits with state 0.
        GenericInitializer initializer(1, "", withCollection ? std::make_shared<MapCollection>() : nullptr);
        EXPECT_EQ(initializer.process(frame), 0);
        EXPECT_EQ(initializer.process(frame), 0);
        InternalStats stats;
        stats.frameData.emplace_back();
        initializer.updateInternalStats(stats);
        // The statistics still report one 3D target, with zero points.
        ASSERT_EQ(stats.frameData.back().targets3d.size(), 1u);
        EXPECT_EQ(stats.frameData.back().targets3d[0].numPoints.current, 0);
        EXPECT_EQ(InternalStats::FrameDataEntry::_localizerMessage, "pts: 0 kfs: 0");
        EXPECT_FALSE(initializer.checkForCloseKeyFrame(frame));
    }
}

// ---------------------------------------------------------------------------------------------
// Statistics

TEST(GenericStatistics, ReportsTheMapSizeProgressAndPose) {
    const test::StatsRecordsCleared cleared;
    GenericScene scene;
    GenericInitializer initializer(1, "", scene.collection);
    InternalStats none;
    // With no frameData entry, updateInternalStats adds nothing, so a caller must add an entry
    // before asking for the record.
    initializer.updateInternalStats(none);
    EXPECT_TRUE(none.frameData.empty());

    std::mt19937 random(7);
    KeyFrame frame = frameWithPlaceable(501, 350, random);
    ASSERT_EQ(initializer.process(frame), 1);
    InternalStats stats;
    stats.frameData.emplace_back();
    initializer.updateInternalStats(stats);
    ASSERT_EQ(stats.frameData.back().targets3d.size(), 1u);
    const InternalStats::TargetStats_3d& record = stats.frameData.back().targets3d[0];
    EXPECT_EQ(record.idString, "instant");
    EXPECT_EQ(record.uniqueID, -1);
    EXPECT_EQ(record.numPoints.current, 350);
    EXPECT_EQ(record.numKeyFrames.current, 1);
    EXPECT_EQ(record.trackingQuality.current, 2);
    EXPECT_EQ(record.valid.current, 1);
    // Translation first, then a quaternion with w first: cos 22.5° and -sin 22.5° about x, the
    // default pose's 45 degree tilt.
    const std::vector<double> pose{0.0, 0.0, 1.414214, 0.9238795, -0.3826834, 0.0, 0.0};
    ASSERT_EQ(record.pose.current.size(), pose.size());
    for (std::size_t k = 0; k < pose.size(); ++k) {
        EXPECT_NEAR(record.pose.current[k], pose[k], 1e-6) << k;
    }
    EXPECT_EQ(InternalStats::FrameDataEntry::_localizerMessage, "pts: 350 kfs: 1");
    // With no second frame yet, progress and good points are both 0.
    EXPECT_EQ(InternalStats::FrameDataEntry::_userMessage, "initialization progress: 0%; good pts found: 0");
    // The target state shows the same pose.
    EXPECT_FLOAT_EQ(initializer.getTargetState().externalPoseMatrix[14], 1.414214f);
    EXPECT_EQ(initializer.getUniqueTargetName(), "instant");
}

// ---------------------------------------------------------------------------------------------
// Brute-force measurements

TEST(GenericMeasurements, EachFrameRowMeasuresItsNearestPoint) {
    GenericScene scene;
    GenericInitializer initializer(1, "", scene.collection);
    KeyFrame first = scene.firstFrame();
    ASSERT_EQ(initializer.process(first), 1);
    // Map order of the first keyframe's observations: the query order.
    std::vector<MapPoint> order;
    {
        const MapReader reader(scene.map());
        for (const auto& [point, measurement] : reader.get().getMeasurements(first)) {
            order.push_back(point);
        }
    }
    // The 10th and 20th points in query order, so a tie shows which of the two wins.
    const MapPoint earlier = order[10];
    const MapPoint later = order[20];
    struct Case {
        const char* what;
        int earlierBits;
        int laterBits;
        const MapPoint* measured;
    };
    // At Hamming distances 20 and 30 the earlier point wins, at 30 and 20 the later one, and at a
    // 25-25 tie the later one in query order.
    const Case cases[] = {
        {"20 and 30", 20, 30, &earlier},
        {"30 and 20", 30, 20, &later},
        {"25 and 25", 25, 25, &later},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The frame row `base`; the two points' descriptors at the case's distances from it.
        const test::Descriptor base = test::randomDescriptor(scene.random);
        earlier->descriptor = test::withBitsFlipped(base, 0, c.earlierBits);
        later->descriptor = test::withBitsFlipped(base, 128, c.laterBits);
        {
            // The first keyframe's stored measurements get the new descriptors too, because the
            // brute-force search reads measurement descriptors, as the next test shows by
            // shortening one.
            const MapWriter writer(scene.map());
            Measurement e = writer.get().getMeasurement(earlier, first);
            Measurement l = writer.get().getMeasurement(later, first);
            e.desc = earlier->descriptor;
            l.desc = later->descriptor;
            writer.addMeasurements({{first, earlier, e}, {first, later, l}});
        }
        std::vector<GenericPoint> framePoints;
        // 40 random filler features; only the feature carrying `base` is expected to produce a
        // measurement.
        for (int i = 0; i < 40; ++i) {
            framePoints.push_back({10.0f * static_cast<float>(i), 5.0f, test::randomDescriptor(scene.random)});
        }
        framePoints.push_back({100.0f, 200.0f, base});
        KeyFrame frame = test::genericFrame(framePoints);
        GenericInitializer::Observations out;
        // The return value is the number of measurements written to `out`.
        EXPECT_EQ(initializer.findMeasurementsBruteForce(frame, out), 1);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(&*std::get<1>(out[0]), &**c.measured);
        EXPECT_EQ(&*std::get<0>(out[0]), &*frame);
        const Measurement& measured = std::get<2>(out[0]);
        EXPECT_EQ(measured.rootPos[0], 100.0f);
        // The measurement takes the frame feature's pixel and descriptor.
        EXPECT_EQ(measured.desc, base);
        EXPECT_EQ(measured.orientation, 10.0f);
    }
}

TEST(GenericMeasurements, DescriptorsOfNoOrAnotherLengthGiveNoMeasurement) {
    GenericScene scene;
    GenericInitializer initializer(1, "", scene.collection);
    KeyFrame first = scene.firstFrame();
    ASSERT_EQ(initializer.process(first), 1);
    KeyFrame frame = scene.seenFrom(test::defaultFirstPose(), test::firstIndices(100));
    GenericInitializer::Observations out;
    // 100 features matching the first 100 scene points give 100 measurements.
    EXPECT_EQ(initializer.findMeasurementsBruteForce(frame, out), 100);

    // A point's observation with a 16-byte descriptor is left out; the rest stay aligned.
    MapPoint shortened;
    {
        const MapWriter writer(scene.map());
        for (const auto& [point, measurement] : writer.get().getMeasurements(first)) {
            // Scene point 5's map point is found by its descriptor.
            if (point->descriptor == scene.points[5].descriptor) {
                shortened = point;
            }
        }
        Measurement m = writer.get().getMeasurement(shortened, first);
        m.desc.resize(16);
        writer.addMeasurements({{first, shortened, m}});
    }
    // Only the point with the shortened row is dropped; each remaining measurement still carries
    // its own point's descriptor.
    EXPECT_EQ(initializer.findMeasurementsBruteForce(frame, out), 99);
    for (const Map::Observation& observation : out) {
        EXPECT_NE(&*std::get<1>(observation), &*shortened);
        EXPECT_EQ(std::get<1>(observation)->descriptor, std::get<2>(observation).desc);
    }

    // The row length is the first point's descriptor length: 0 gives nothing.
    {
        const MapWriter writer(scene.map());
        writer.getPoints().front()->descriptor.clear();
    }
    EXPECT_EQ(initializer.findMeasurementsBruteForce(frame, out), 0);
    // `out` is replaced on each call, not appended to: the earlier 99 entries are gone.
    EXPECT_TRUE(out.empty());
}

// ---------------------------------------------------------------------------------------------
// New points

TEST(GenericNewPoints, MatchesWithTheFirstKeyFrameBecomePointsSeenUnderThreeDegrees) {
    // The first keyframe at the identity; the frame 0.3 to its right. Points on the first
    // camera's axis at depth d are seen under atan(0.3 / d).
    const TooN::SE3<float> PB(TooN::SO3<float>(), TooN::makeVector(-0.3f, 0.0f, 0.0f));
    struct Case {
        const char* what;
        Point3 X;
        bool kept;
    };
    // Worked: at29 = 0.3 / 0.05066 ≈ 5.92 and at31 = 0.3 / 0.05416 ≈ 5.54, either side of a 3
    // degree limit.
    const float at29 = 0.3f / std::tan(2.9f * kPiF / 180.0f);
    const float at31 = 0.3f / std::tan(3.1f * kPiF / 180.0f);
    const Case cases[] = {
        {"2.9 degrees", TooN::makeVector(0.0f, 0.0f, at29), false},
        {"3.1 degrees", TooN::makeVector(0.0f, 0.0f, at31), true},
        {"3.1 degrees, off the axis", TooN::makeVector(0.05f, 0.1f, at31 - 0.2f), true},
        // Normalised x of 0.981 in the frame: |u|^2 just past the usable 0.96.
        {"past the limit", TooN::makeVector(0.981f * 2.0f + 0.3f, 0.0f, 2.0f), false},
    };
    GenericScene scene;
    GenericInitializer initializer(1, "", scene.collection);
    std::vector<GenericPoint> pointsA;
    std::vector<GenericPoint> pointsB;
    for (const Case& c : cases) {
        const Point3 b = PB * c.X;
        const test::Descriptor descriptor = test::randomDescriptor(scene.random);
        // The first keyframe is at the identity, so X projects directly with focal length 500 and
        // centre (320, 240).
        pointsA.push_back({500.0f * c.X[0] / c.X[2] + 320.0f, 500.0f * c.X[1] / c.X[2] + 240.0f, descriptor});
        pointsB.push_back({500.0f * b[0] / b[2] + 320.0f, 500.0f * b[1] / b[2] + 240.0f, descriptor});
    }
    // The frame lists its points in reverse: pairs come in the frame's order.
    std::reverse(pointsB.begin(), pointsB.end());
    initializer.result.firstKeyFrame = test::genericFrame(pointsA);
    KeyFrame frame = test::genericFrame(pointsB);
    frame.setCamFromWorld(PB);

    std::vector<MapPoint> newPoints;
    GenericInitializer::Observations newMeasurements;
    initializer.createNewPoints(frame, newPoints, newMeasurements, false);
    ASSERT_EQ(newPoints.size(), 2u);
    ASSERT_EQ(newMeasurements.size(), 4u);
    // Frame indices 1 (off the axis) and 2 (3.1 degrees), each pair the frame's first.
    const std::size_t caseOf[] = {2, 1};
    for (std::size_t k = 0; k < 2; ++k) {
        const Case& c = cases[caseOf[k]];
        SCOPED_TRACE(c.what);
        const MapPoint& point = newPoints[k];
        // The tolerance scales with depth: about 5.5e-3 for the 3.1 degree point.
        expectNear(point.getWorldPos(), c.X, 1e-3f * c.X[2]);
        const Point3 toB = TooN::makeVector(0.3f, 0.0f, 0.0f) - c.X;
        // The parallax is the angle at the point between the rays to the two camera centres: B's
        // is (0.3, 0, 0) because PB shifts by -0.3, and A's is the origin, hence -X.
        const float expected = std::acos((toB * -c.X) / std::sqrt((toB * toB) * (c.X * c.X))) * 180.0f / kPiF;
        EXPECT_NEAR(point->maxParallax, expected, 1e-3f);
        EXPECT_FALSE(point->isInitialized);
        // After the reversal, the frame's kept features sit at indices 1 and 2 of pointsB.
        EXPECT_EQ(point->descriptor, pointsB[k + 1].descriptor);
        EXPECT_EQ(point->response, 2.0f);
        const auto& [keyFrameB, pointB, measurementB] = newMeasurements[2 * k];
        const auto& [keyFrameA, pointA, measurementA] = newMeasurements[2 * k + 1];
        EXPECT_EQ(&*keyFrameB, &*frame);
        EXPECT_EQ(&*keyFrameA, &*initializer.result.firstKeyFrame);
        EXPECT_EQ(&*pointB, &*point);
        // Both measurements of a pair refer to the same new point.
        EXPECT_EQ(&*pointA, &*point);
        EXPECT_EQ(measurementB.rootPos[0], pointsB[k + 1].x);
        EXPECT_EQ(measurementA.rootPos[0], pointsA[caseOf[k]].x);
    }
    // Nothing was written to the map.
    EXPECT_EQ(scene.mapPoints(), 0u);
}

// ---------------------------------------------------------------------------------------------
// The successor step

// A scene whose first frame started the map, the initializer's prior set to `prior`.
struct Started {
    // The constructor reads scene.collection, which works only because `scene` is declared before
    // `initializer`: members are initialised in declaration order. matchingRows goes to
    // scene.firstFrame.
    explicit Started(std::size_t matchingRows = SIZE_MAX) : initializer(1, "", scene.collection) {
        first = scene.firstFrame(matchingRows);
        initializer.reset();
        initializer.initialize();
        initializer.process(first);
    }
    // Keep this member above `initializer`; see the constructor.
    GenericScene scene;
    GenericInitializer initializer;
    KeyFrame first;
};

// 60 pixels in the direction of a golden-angle turn per index.
TooN::Vector<2, float> scatter(std::size_t i) {
    // 2.39996 rad is the golden angle (about 137.5°), so the directions of successive indices
    // spread around the circle.
    const float angle = 2.39996f * static_cast<float>(i);
    return TooN::makeVector(60.0f * std::cos(angle), 60.0f * std::sin(angle));
}

// The default first pose shifted 0.35 along x, giving the successor frames a baseline.
const TooN::SE3<float> kSidePose = test::shifted(test::defaultFirstPose(), TooN::makeVector(0.35f, 0.0f, 0.0f));

TEST(GenericSuccessor, TooFewMapPointsEmptyTheMapAndRestart) {
    // 249 points left is below the limit and restarts the initializer; 250 keeps the map.
    for (const std::size_t left : {249u, 250u}) {
        SCOPED_TRACE(left);
        Started started;
        {
            const MapWriter writer(started.scene.map());
            // Every point from index `left` on is removed.
            std::vector<MapPoint> removed(writer.getPoints().begin() + static_cast<std::ptrdiff_t>(left),
                                          writer.getPoints().end());
            writer.removeBadPoints(removed);
        }
        // A frame with no features, so only the map size decides.
        KeyFrame frame = started.scene.seenFrom(kSidePose, {});
        EXPECT_FALSE(started.initializer.trackSuccessorFrame(frame, TooN::SE3<float>(), false));
        // State 0 means the initializer has restarted; 1 means it still waits for a successor with
        // its first keyframe.
        EXPECT_EQ(started.initializer.getState(), left < 250 ? 0 : 1);
        EXPECT_EQ(started.scene.mapPoints(), left < 250 ? 0u : left);
        EXPECT_EQ(started.scene.mapKeyFrames(), left < 250 ? 0u : 1u);
    }
}

TEST(GenericSuccessor, TwentyNineMatchesChangeNothing) {
    Started started;
    KeyFrame frame = started.scene.seenFrom(kSidePose, test::firstIndices(29));
    // failedPoseCount is preset to show that 29 matches are not even counted as a failed pose.
    started.initializer.failedPoseCount = 3;
    EXPECT_FALSE(started.initializer.trackSuccessorFrame(frame, TooN::SE3<float>(), false));
    EXPECT_EQ(started.initializer.measurements.size(), 29u);
    EXPECT_EQ(started.initializer.failedPoseCount, 3);
    // The map is untouched, and every point still lies on the floor.
    EXPECT_EQ(started.scene.mapPoints(), 520u);
    EXPECT_EQ(started.scene.mapKeyFrames(), 1u);
    const MapReader reader(started.scene.map());
    for (const MapPoint& point : reader.getPoints()) {
        EXPECT_NEAR(point.getWorldPos()[2], 0.0f, 1e-5f);
    }
}

TEST(GenericSuccessor, APoseNeedsMoreThanThirtyInliersAndMoreThanFortyPercent) {
    // A frame at the prior: `inliers` points where they project, the others 60 pixels off in
    // turning directions, which no pose explains.
    struct Case {
        std::size_t inliers;
        std::size_t outliers;
        bool accepted;
    };
    // Worked: 31 of 75 is 41.3% and accepted; 30 of 73 is 41.1% but only 30 inliers; 32 of 80 is
    // exactly 40%, not more.
    for (const Case& c : {Case{31, 44, true}, Case{30, 43, false}, Case{32, 48, false}}) {
        SCOPED_TRACE(testing::Message() << c.inliers << " of " << c.inliers + c.outliers);
        Started started;
        GenericScene& scene = started.scene;
        std::vector<GenericPoint> points;
        const TooN::SE3<float> pose = test::defaultFirstPose();
        for (std::size_t i = 0; i < c.inliers + c.outliers; ++i) {
            // Each world point is projected through the default pose with the same intrinsics
            // before the offset is added.
            const Point3 cam = pose * scene.world[i];
            const TooN::Vector<2, float> off = i < c.inliers ? TooN::makeVector(0.0f, 0.0f) : scatter(i);
            points.push_back({500.0f * cam[0] / cam[2] + 320.0f + off[0], 500.0f * cam[1] / cam[2] + 240.0f + off[1],
                              scene.points[i].descriptor});
        }
        KeyFrame frame = test::genericFrame(points);
        started.initializer.failedPoseCount = 5;
        // The frame stands at the first keyframe: accepted or not, no baseline to go on with.
        EXPECT_FALSE(started.initializer.trackSuccessorFrame(frame, TooN::SE3<float>(), false));
        // An accepted pose resets the failure count to 0; a rejected one raises it from 5 to 6.
        EXPECT_EQ(started.initializer.failedPoseCount, c.accepted ? 0 : 6);
        // An accepted pose keeps only the inliers as measurements.
        EXPECT_EQ(started.initializer.measurements.size(), c.accepted ? c.inliers : c.inliers + c.outliers);
    }
}

TEST(GenericSuccessor, TheTwentyFirstRejectedPoseTakesThePriorBackToTheFirstPose) {
    Started started;
    const TooN::SE3<float> elsewhere = test::shifted(test::defaultFirstPose(), TooN::makeVector(0.1f, 0.0f, 0.0f));
    // 40 matches, every one 60 pixels off in its own direction.
    std::vector<GenericPoint> points;
    // Every match is moved, so no pose fits and each call is a rejected pose.
    for (std::size_t i = 0; i < 40; ++i) {
        const Point3 cam = test::defaultFirstPose() * started.scene.world[i];
        points.push_back({500.0f * cam[0] / cam[2] + 320.0f + scatter(i)[0], 500.0f * cam[1] / cam[2] + 240.0f + scatter(i)[1],
                          started.scene.points[i].descriptor});
    }
    KeyFrame frame = test::genericFrame(points);
    started.initializer.currentPose = elsewhere;
    started.initializer.failedPoseCount = 19;
    EXPECT_FALSE(started.initializer.trackSuccessorFrame(frame, TooN::SE3<float>(), false));
    EXPECT_EQ(started.initializer.failedPoseCount, 20);
    // At 20 failures currentPose is left exactly where it was.
    expectNear(started.initializer.currentPose.get_translation(), elsewhere.get_translation(), 0.0f);
    EXPECT_FALSE(started.initializer.trackSuccessorFrame(frame, TooN::SE3<float>(), false));
    EXPECT_EQ(started.initializer.failedPoseCount, 21);
    // The 21st failure puts currentPose back to firstPose.
    expectNear(started.initializer.currentPose.get_translation(), started.initializer.firstPose.get_translation(), 0.0f);
}

TEST(GenericSuccessor, TwentyNewPointsOnlyProbeTheParallax) {
    // Only 20 of the first keyframe's descriptor rows match the frame: 20 new points, while 200
    // existing points are measured.
    Started started(20);
    const std::vector<std::size_t> seen = test::firstIndices(200);
    KeyFrame frame = started.scene.seenFrom(kSidePose, seen);
    std::vector<Point3> before;
    {
        const MapReader reader(started.scene.map());
        for (const MapPoint& point : reader.getPoints()) {
            before.push_back(point.getWorldPos());
        }
    }
    // The prior is set to the frame's true pose.
    started.initializer.currentPose = kSidePose;
    EXPECT_FALSE(started.initializer.trackSuccessorFrame(frame, TooN::SE3<float>(), false));
    // The frame is recorded as the second keyframe but is not added to the map: there is still one
    // keyframe.
    EXPECT_EQ(&*started.initializer.result.secondKeyFrame, &*frame);
    const MapReader reader(started.scene.map());
    ASSERT_EQ(reader.getKeyFrames().size(), 1u);
    ASSERT_EQ(reader.getPoints().size(), before.size());
    int probed = 0;
    for (std::size_t k = 0; k < before.size(); ++k) {
        const MapPoint& point = reader.getPoints()[k];
        // Probing leaves positions exactly as they were, writes no measurement and initializes
        // nothing.
        expectNear(point.getWorldPos(), before[k], 0.0f);
        EXPECT_FALSE(point->isInitialized);
        EXPECT_FALSE(point->bad);
        EXPECT_EQ(reader.get().getMeasurements(point).size(), 1u);
        // Seen from both frames under more than 5 degrees: the parallax is kept.
        const bool seenTwice = std::find_if(seen.begin(), seen.end(), [&](std::size_t i) {
                                   return started.scene.points[i].descriptor == point->descriptor;
                               }) != seen.end();
        // Exactly the 200 points seen by both frames get a parallax above 5 degrees.
        EXPECT_EQ(point->maxParallax > 5.0f, seenTwice);
        probed += point->maxParallax > 5.0f ? 1 : 0;
    }
    EXPECT_EQ(probed, 200);
}

TEST(GenericSuccessor, The151stGoodPointCompletesOnTheSecondQualifyingFrame) {
    for (const std::size_t seen : {150u, 151u}) {
        SCOPED_TRACE(seen);
        Started started;
        GenericInitializer& initializer = started.initializer;
        const std::vector<std::size_t> indices = test::firstIndices(seen);
        KeyFrame frame = started.scene.seenFrom(kSidePose, indices);
        KeyFrame again = started.scene.seenFrom(kSidePose, indices);
        KeyFrame third = started.scene.seenFrom(kSidePose, indices);
        initializer.currentPose = kSidePose;
        EXPECT_FALSE(initializer.trackSuccessorFrame(frame, TooN::SE3<float>(), false));
        EXPECT_EQ(initializer.result.goodPointCount, static_cast<int>(seen));
        // 150 good points give progress 99 and no success; 151 reach 100 and set successSeen.
        EXPECT_EQ(initializer.result.progress, seen == 150 ? 99 : 100);
        EXPECT_EQ(initializer.successSeen, seen == 151);
        EXPECT_EQ(started.scene.mapKeyFrames(), 1u);
        // Success completes only on the next qualifying frame: it returns true and adds the second
        // keyframe.
        EXPECT_EQ(initializer.trackSuccessorFrame(again, TooN::SE3<float>(), false), seen == 151);
        EXPECT_EQ(initializer.initializationDone, seen == 151);
        EXPECT_EQ(started.scene.mapKeyFrames(), seen == 151 ? 2u : 1u);
        if (seen == 150) {
            // Without 151 good points no later frame completes.
            EXPECT_FALSE(initializer.trackSuccessorFrame(third, TooN::SE3<float>(), false));
            continue;
        }
        // Once initialization is done, process() returns 2.
        EXPECT_EQ(initializer.process(third), 2);
        const MapReader reader(started.scene.map());
        EXPECT_TRUE(reader.getKeyFrames()[0].isFixed());
        EXPECT_FALSE(reader.getKeyFrames()[1].isFixed());
        // The completing frame `again`, not the first qualifying one, becomes the second keyframe.
        EXPECT_EQ(&*initializer.result.secondKeyFrame, &*again);
        for (const MapPoint& point : reader.getPoints()) {
            EXPECT_TRUE(point->isInitialized);
            // After completion every point is initialized and still lies on the floor within 1e-3.
            EXPECT_NEAR(point.getWorldPos()[2], 0.0f, 1e-3f);
        }
    }
}

TEST(GenericSuccessor, ACompletedMapOf99PointsOrFewerIsDroppedAndTheInitializerRestarts) {
    // The qualifying frame, 0.25 to the side and 0.3 back, initialises the floor points it sees
    // that will lie behind the completing camera: that one has moved 1.2 forward, 0.3 closer to
    // the floor, turned 45 degrees about the vertical and looks 20 degrees further up. The
    // completed map keeps only what the completing frame saw itself, one point per corner (a
    // corner it measured is not triangulated anew), and the kept count decides: the 84 corners it
    // sees at most are too few, however many the qualifying frame initialised. The completions
    // above show the other side.
    const Point3 forward = TooN::makeVector(0.0f, -test::kDefaultTilt, test::kDefaultTilt);
    const TooN::SE3<float> aside =
        test::shifted(test::defaultFirstPose(), TooN::makeVector(0.25f, 0.0f, 0.0f) - 0.3f * forward);
    const float yaw = 45.0f * kPiF / 180.0f;
    const float pitch = -20.0f * kPiF / 180.0f;
    const TooN::Matrix<3, 3, float> aboutVertical =
        TooN::Data(std::cos(yaw), -std::sin(yaw), 0.0f, std::sin(yaw), std::cos(yaw), 0.0f, 0.0f, 0.0f, 1.0f);
    const TooN::Matrix<3, 3, float> upward =
        TooN::Data(1.0f, 0.0f, 0.0f, 0.0f, std::cos(pitch), -std::sin(pitch), 0.0f, std::sin(pitch), std::cos(pitch));
    const TooN::Matrix<3, 3, float> turned =
        upward * test::defaultFirstPose().get_rotation().get_matrix() * aboutVertical;
    const Point3 centre = TooN::makeVector(0.0f, -0.2f, -0.7f);
    // The translation -(R·c) gives a pose whose camera centre is `centre`.
    const TooN::SE3<float> ahead(TooN::SO3<float>(turned), -(turned * centre));
    for (const std::size_t seenAhead : {std::size_t{45}, SIZE_MAX}) {
        SCOPED_TRACE(seenAhead);
        Started started;
        GenericScene& scene = started.scene;
        GenericInitializer& initializer = started.initializer;
        std::vector<std::size_t> behind;
        for (const std::size_t i : scene.visibleFrom(aside)) {
            // Points visible from `aside` that have negative depth in the completing camera.
            if ((ahead * scene.world[i])[2] < 0.0f) {
                behind.push_back(i);
            }
        }
        // At least 151 are needed so the qualifying frame reaches success.
        ASSERT_GE(behind.size(), 151u);
        std::vector<std::size_t> seen = scene.visibleFrom(ahead);
        // One case caps the completing frame at 45 features; SIZE_MAX keeps all it sees.
        seen.resize(std::min(seen.size(), seenAhead));

        KeyFrame qualifying = scene.seenFrom(aside, behind);
        initializer.currentPose = aside;
        EXPECT_FALSE(initializer.trackSuccessorFrame(qualifying, TooN::SE3<float>(), false));
        ASSERT_TRUE(initializer.successSeen);
        ASSERT_GE(initializer.result.goodPointCount, 151);
        KeyFrame completing = scene.seenFrom(ahead, seen);
        initializer.currentPose = ahead;
        EXPECT_FALSE(initializer.trackSuccessorFrame(completing, TooN::SE3<float>(), false));
        EXPECT_FALSE(initializer.initializationDone);
        // Dropping the map restarts everything: state 0, success cleared, no good points, and an
        // empty map.
        EXPECT_EQ(initializer.getState(), 0);
        EXPECT_FALSE(initializer.successSeen);
        EXPECT_EQ(initializer.result.goodPointCount, 0);
        EXPECT_EQ(scene.mapPoints(), 0u);
        EXPECT_EQ(scene.mapKeyFrames(), 0u);
    }
}

TEST(GenericSuccessor, StartsAMapFromAPlaneSeenFromTwoPoses) {
    GenericScene scene;
    GenericInitializer initializer(1, "floor", scene.collection);
    initializer.reset();
    initializer.initialize();
    KeyFrame first = scene.firstFrame();
    const std::vector<std::size_t> seen = scene.visibleFrom(kSidePose);
    KeyFrame second = scene.seenFrom(kSidePose, seen);
    KeyFrame third = scene.seenFrom(kSidePose, seen);
    KeyFrame fourth = scene.seenFrom(kSidePose, seen);
    // The second frame qualifies and returns 1, the third completes but still returns 1, and the
    // fourth sees state 2.
    EXPECT_EQ(initializer.process(first), 1);
    EXPECT_EQ(initializer.process(second), 1);
    EXPECT_EQ(initializer.process(third), 1);
    EXPECT_EQ(initializer.process(fourth), 2);
    EXPECT_EQ(initializer.getResult().goodPointCount, static_cast<int>(seen.size()));
    EXPECT_EQ(initializer.getResult().progress, 100);
    EXPECT_EQ(initializer.getResult().initKind, 5);
    EXPECT_EQ(&*initializer.getResult().firstKeyFrame, &*first);
    // The completing third frame becomes the second keyframe.
    EXPECT_EQ(&*initializer.getResult().secondKeyFrame, &*third);
    // The completed pose of the third frame matches kSidePose within 1e-3 in rotation and in
    // centre.
    EXPECT_LT(test::rotationDistance(third.getCamFromWorld(), kSidePose), 1e-3f);
    EXPECT_LT(test::centreDistance(third.getCamFromWorld(), kSidePose), 1e-3f);
    const MapReader reader(scene.map());
    ASSERT_EQ(reader.getKeyFrames().size(), 2u);
    EXPECT_TRUE(reader.getKeyFrames()[0].isFixed());
    // At least every seen point is in the map, since the completion may keep more.
    EXPECT_GE(reader.getPoints().size(), seen.size());
    for (const MapPoint& point : reader.getPoints()) {
        EXPECT_NEAR(point.getWorldPos()[2], 0.0f, 1e-3f);
    }
    // The target takes the name given at construction.
    EXPECT_EQ(initializer.getTargetState().targetProperties.name, "floor");
}

}  // namespace
}  // namespace keldra
