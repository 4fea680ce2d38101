// The generic initializer with external poses: the poses it takes, where it places the first
// frame's points, and the external-pose branches of the successor step.

#include "engine/map/MapWriter.h"
#include "engine/slam_init/ExtPoseInitializerGeneric.h"
#include "tests/engine/slam_init/support/GenericScene.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace keldra {
namespace {

using test::GenericPoint;
using test::GenericScene;
using test::Point3;

// A camera looking along the world's +z axis from (0, 0, -depth): the plane z = 0 lies `depth`
// in front of it (behind it for a negative depth).
TooN::SE3<float> facingFloor(float depth, float x = 0.0f) {
    return TooN::SE3<float>(TooN::SO3<float>(), TooN::makeVector(x, 0.0f, depth));
}

// 501 feature points on a grid over the image, plus `extra` given pixels first.
KeyFrame gridFrame(std::mt19937& random, const std::vector<TooN::Vector<2, float>>& extra = {}) {
    std::vector<GenericPoint> points;
    for (const TooN::Vector<2, float>& pixel : extra) {
        points.push_back({pixel[0], pixel[1], test::randomDescriptor(random)});
    }
    for (std::size_t i = 0; points.size() < 501; ++i) {
        points.push_back({10.0f + static_cast<float>(i % 31) * 20.0f, 10.0f + static_cast<float>(i / 31) * 25.0f,
                          test::randomDescriptor(random)});
    }
    return test::genericFrame(points);
}

MapPoint pointSeenAt(Map& map, const KeyFrame& frame, float x, float y) {
    const MapReader reader(map);
    for (const auto& [point, measurement] : reader.get().getMeasurements(frame)) {
        if (measurement.rootPos[0] == x && measurement.rootPos[1] == y) {
            return point;
        }
    }
    return MapPoint(nullptr);
}

TEST(ExtPoseGenericFirstFrame, TheExternalPosePlacesThePointsAndShowsInTheOwnTargetState) {
    GenericScene scene;
    ExtPoseInitializerGeneric initializer(1, "", scene.collection);
    initializer.reset();
    initializer.initialize();
    // An orientation that would put the camera 4 from the origin changes nothing.
    std::array<float, 16> orientation{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 7, 0, 0, 0, 1};
    initializer.updateOrientation(orientation.data());
    EXPECT_EQ(initializer.deviceOrientation[11], 0.0f);

    KeyFrame frame = gridFrame(scene.random, {TooN::makeVector(420.0f, 240.0f)});
    frame.setExternalPose(facingFloor(5.0f));
    ASSERT_EQ(initializer.process(frame), 1);
    EXPECT_FLOAT_EQ(initializer.firstPose.get_translation()[2], 5.0f);
    EXPECT_FLOAT_EQ(frame.getCamFromWorld().get_translation()[2], 5.0f);
    EXPECT_FLOAT_EQ(initializer.externalPose.get_translation()[2], 5.0f);
    // The own record, column-major: the translation in elements 12 to 14.
    EXPECT_NE(&initializer.getTargetState(), &initializer.GenericInitializer::getTargetState());
    EXPECT_FLOAT_EQ(initializer.getTargetState().externalPoseMatrix[14], 5.0f);
    EXPECT_FLOAT_EQ(initializer.getTargetState().externalPoseMatrix[0], 1.0f);
    EXPECT_EQ(initializer.getUniqueTargetName(), "instant");
    EXPECT_TRUE(initializer.getTargetState().isTracked);

    // Pixel (420, 240) is 0.2 off the axis: 1 to the side at depth 5.
    const MapPoint point = pointSeenAt(scene.map(), frame, 420.0f, 240.0f);
    const Point3 X = point.getWorldPos();
    EXPECT_NEAR(X[0], 1.0f, 1e-5f);
    EXPECT_NEAR(X[1], 0.0f, 1e-5f);
    EXPECT_NEAR(X[2], 0.0f, 1e-5f);
    EXPECT_EQ(scene.mapPoints(), 501u);
    EXPECT_FALSE(initializer.domeMode);
}

TEST(ExtPoseGenericFirstFrame, APlaneBehindIsMirroredAndDepthsBeyond15AreDropped) {
    struct Case {
        const char* what;
        float depth;
        int state;
        float z;  // of the point at (320, 240)
    };
    const Case cases[] = {
        {"behind the camera", -5.0f, 1, 12.0f},
        {"15 in front", 15.0f, 1, 0.0f},
        {"15.5 in front", 15.5f, 0, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GenericScene scene;
        ExtPoseInitializerGeneric initializer(1, "", scene.collection);
        KeyFrame frame = gridFrame(scene.random, {TooN::makeVector(320.0f, 240.0f)});
        frame.setExternalPose(facingFloor(c.depth));
        EXPECT_EQ(initializer.process(frame), c.state);
        EXPECT_EQ(scene.mapPoints(), c.state == 1 ? 501u : 0u);
        if (c.state == 1) {
            const Point3 X = pointSeenAt(scene.map(), frame, 320.0f, 240.0f).getWorldPos();
            EXPECT_NEAR(X[0], 0.0f, 1e-5f);
            EXPECT_NEAR(X[2], c.z, 1e-4f);
        }
    }
}

TEST(ExtPoseGenericSuccessor, AFrameCloserThanATenthToTheFirstIsSkipped) {
    struct Case {
        float shift;
        bool close;
    };
    for (const Case& c : {Case{0.09f, false}, Case{0.1f, true}}) {
        SCOPED_TRACE(c.shift);
        GenericScene scene;
        ExtPoseInitializerGeneric initializer(1, "", scene.collection);
        KeyFrame first = gridFrame(scene.random);
        first.setExternalPose(facingFloor(5.0f));
        ASSERT_EQ(initializer.process(first), 1);
        KeyFrame frame = gridFrame(scene.random);
        frame.setExternalPose(facingFloor(5.0f, c.shift));
        frame.setCamFromWorld(facingFloor(5.0f, c.shift));
        EXPECT_EQ(initializer.checkForCloseKeyFrame(frame), c.close);
        if (c.close) {
            continue;
        }
        const std::size_t measured = initializer.measurements.size();
        EXPECT_FALSE(initializer.trackSuccessorFrame(frame, TooN::SE3<float>(), false));
        // No matching: the first frame's measurements are still there.
        EXPECT_EQ(initializer.measurements.size(), measured);
        EXPECT_EQ(&*std::get<0>(initializer.measurements.front()), &*first);
        EXPECT_EQ(&*initializer.result.secondKeyFrame, &*frame);
        EXPECT_FLOAT_EQ(initializer.getTargetState().externalPoseMatrix[12], c.shift);
    }
}

TEST(ExtPoseGenericNewPoints, ANewPointMustReprojectWithinFivePixelsSquared) {
    // The first keyframe at the identity, the frame 0.3 to its right; points 2 in front on the
    // centre row. Each match is seen `shift` pixels apart vertically in the two frames: the
    // triangulation splits the difference, so each frame's error is half of it.
    const TooN::SE3<float> PB(TooN::SO3<float>(), TooN::makeVector(-0.3f, 0.0f, 0.0f));
    GenericScene scene;
    GenericInitializer initializer(1, "", scene.collection);
    const float shifts[] = {4.6f, 4.4f, 0.0f};  // errors 2.3, 2.2 and 0 pixels
    std::vector<GenericPoint> pointsA;
    std::vector<GenericPoint> pointsB;
    for (std::size_t k = 0; k < 3; ++k) {
        const Point3 X = TooN::makeVector(-0.3f + 0.3f * static_cast<float>(k), 0.0f, 2.0f);
        const Point3 b = PB * X;
        const test::Descriptor descriptor = test::randomDescriptor(scene.random);
        pointsA.push_back({500.0f * X[0] / X[2] + 320.0f, 240.0f - 0.5f * shifts[k], descriptor});
        pointsB.push_back({500.0f * b[0] / b[2] + 320.0f, 240.0f + 0.5f * shifts[k], descriptor});
    }
    initializer.result.firstKeyFrame = test::genericFrame(pointsA);
    KeyFrame frame = test::genericFrame(pointsB);
    frame.setCamFromWorld(PB);
    std::vector<MapPoint> newPoints;
    GenericInitializer::Observations newMeasurements;
    initializer.createNewPoints(frame, newPoints, newMeasurements, true);
    ASSERT_EQ(newPoints.size(), 2u);
    EXPECT_EQ(std::get<2>(newMeasurements[0]).rootPos[0], pointsB[1].x);
    EXPECT_EQ(std::get<2>(newMeasurements[2]).rootPos[0], pointsB[2].x);
    // Without the external pose the error is not looked at.
    initializer.createNewPoints(frame, newPoints, newMeasurements, false);
    EXPECT_EQ(newPoints.size(), 3u);
}

// The generic scene's first frame with the default pose as its external pose, started.
struct ExternalStart {
    explicit ExternalStart(std::size_t matchingRows = SIZE_MAX) : initializer(1, "", scene.collection) {
        first = scene.firstFrame(matchingRows);
        first.setExternalPose(test::defaultFirstPose());
        initializer.process(first);
    }
    KeyFrame frameAt(const TooN::SE3<float>& pose, const std::vector<std::size_t>& seen) const {
        KeyFrame frame = scene.seenFrom(pose, seen);
        frame.setExternalPose(pose);
        return frame;
    }
    GenericScene scene;
    ExtPoseInitializerGeneric initializer;
    KeyFrame first;
};

const TooN::SE3<float> kSideExternal = test::shifted(test::defaultFirstPose(), TooN::makeVector(0.35f, 0.0f, 0.0f));

TEST(ExtPoseGenericSuccessor, AtMostTwentyNewPointsLeaveTheMapUntouched) {
    ExternalStart start(20);
    ASSERT_EQ(start.initializer.getState(), 1);
    std::vector<Point3> before;
    {
        const MapReader reader(start.scene.map());
        for (const MapPoint& point : reader.getPoints()) {
            before.push_back(point.getWorldPos());
        }
    }
    KeyFrame frame = start.frameAt(kSideExternal, test::firstIndices(200));
    EXPECT_FALSE(start.initializer.trackSuccessorFrame(frame, TooN::SE3<float>(), false));
    EXPECT_EQ(start.initializer.measurements.size(), 200u);
    const MapReader reader(start.scene.map());
    EXPECT_EQ(reader.getKeyFrames().size(), 1u);
    ASSERT_EQ(reader.getPoints().size(), before.size());
    for (std::size_t k = 0; k < before.size(); ++k) {
        const MapPoint& point = reader.getPoints()[k];
        EXPECT_EQ(point.getWorldPos()[0], before[k][0]);
        EXPECT_EQ(point->maxParallax, 0.0f);
        EXPECT_EQ(reader.get().getMeasurements(point).size(), 1u);
    }
}

TEST(ExtPoseGenericSuccessor, StartsFromAPlaneSeenFromExternalPoses) {
    ExternalStart start;
    const std::vector<std::size_t> seen = start.scene.visibleFrom(kSideExternal);
    KeyFrame second = start.frameAt(kSideExternal, seen);
    KeyFrame third = start.frameAt(kSideExternal, seen);
    KeyFrame fourth = start.frameAt(kSideExternal, seen);
    ExtPoseInitializerGeneric& initializer = start.initializer;
    EXPECT_EQ(initializer.process(second), 1);
    EXPECT_TRUE(initializer.successSeen);
    EXPECT_EQ(initializer.process(third), 1);
    EXPECT_TRUE(initializer.initializationDone);
    EXPECT_EQ(initializer.process(fourth), 2);
    EXPECT_EQ(initializer.result.goodPointCount, static_cast<int>(seen.size()));
    const MapReader reader(start.scene.map());
    ASSERT_EQ(reader.getKeyFrames().size(), 2u);
    // The adjustments held both poses: they are the external ones.
    EXPECT_LT(test::rotationDistance(reader.getKeyFrames()[0].getCamFromWorld(), test::defaultFirstPose()), 1e-5f);
    EXPECT_LT(test::centreDistance(reader.getKeyFrames()[0].getCamFromWorld(), test::defaultFirstPose()), 1e-5f);
    EXPECT_LT(test::rotationDistance(reader.getKeyFrames()[1].getCamFromWorld(), kSideExternal), 1e-5f);
    EXPECT_LT(test::centreDistance(reader.getKeyFrames()[1].getCamFromWorld(), kSideExternal), 1e-5f);
    EXPECT_TRUE(reader.getKeyFrames()[0].isFixed());
    for (const MapPoint& point : reader.getPoints()) {
        EXPECT_NEAR(point.getWorldPos()[2], 0.0f, 1e-3f);
        EXPECT_EQ(reader.get().getMeasurements(point).size(), 2u);
    }
    EXPECT_FLOAT_EQ(initializer.getTargetState().externalPoseMatrix[14], kSideExternal.get_translation()[2]);
}

TEST(ExtPoseGenericSuccessor, CompletionKeepsPointsSeenTwiceAndAwayFromTheSecondCameraWhateverTheirNumber) {
    // The first camera 1.2 above the floor looking straight down at 520 grid points 0.05 to 0.45
    // along x; the second 0.34 above the floor over x = 0.25, which sees all of them, only the
    // outermost 0.4 or more away. The completing frame sees the first 300 points only.
    const TooN::SE3<float> firstPose = facingFloor(1.2f);
    const TooN::SE3<float> secondPose = facingFloor(0.34f, -0.25f);
    GenericScene scene;
    scene.points.clear();
    scene.world.clear();
    for (int j = 0; j < 20; ++j) {
        for (int i = 0; i < 26; ++i) {
            const float u = 342.0f + 6.4f * static_cast<float>(i);
            const float v = 180.0f + 6.3f * static_cast<float>(j);
            scene.points.push_back({u, v, test::randomDescriptor(scene.random)});
            scene.world.push_back(test::onFloor(firstPose, u, v));
        }
    }
    ExtPoseInitializerGeneric initializer(1, "", scene.collection);
    KeyFrame first = scene.firstFrame();
    first.setExternalPose(firstPose);
    ASSERT_EQ(initializer.process(first), 1);
    const std::vector<std::size_t> all = scene.visibleFrom(secondPose);
    ASSERT_EQ(all.size(), 520u);
    KeyFrame qualifying = scene.seenFrom(secondPose, all);
    qualifying.setExternalPose(secondPose);
    KeyFrame completing = scene.seenFrom(secondPose, test::firstIndices(300));
    completing.setExternalPose(secondPose);
    EXPECT_FALSE(initializer.trackSuccessorFrame(qualifying, TooN::SE3<float>(), false));
    ASSERT_TRUE(initializer.successSeen);
    EXPECT_TRUE(initializer.trackSuccessorFrame(completing, TooN::SE3<float>(), false));
    const MapReader reader(scene.map());
    ASSERT_EQ(reader.getKeyFrames().size(), 2u);
    const Point3 centre = -secondPose.get_translation();
    // Fewer than 100 points: without external poses the map would have been dropped.
    EXPECT_GT(reader.getPoints().size(), 0u);
    EXPECT_LT(reader.getPoints().size(), 100u);
    for (const MapPoint& point : reader.getPoints()) {
        EXPECT_EQ(reader.get().getMeasurements(point).size(), 2u);
        const Point3 away = point.getWorldPos() - centre;
        EXPECT_GE(std::sqrt(away * away), 0.4f);
    }
}

}  // namespace
}  // namespace keldra
