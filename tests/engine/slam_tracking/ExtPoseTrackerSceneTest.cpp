// The external-pose tracker end to end: the external-pose generic initializer starts a map, the
// tracker takes over with a synchronous mapper, and a camera with exact external poses moves over
// the floor for 40 frames.

#include "engine/image_tracking/InitResult.h"
#include "engine/image_tracking/MultiFrame.h"
#include "engine/map/MapReader.h"
#include "engine/slam_init/ExtPoseInitializerGeneric.h"
#include "engine/slam_tracking/ExtPoseTracker.h"
#include "tests/engine/slam_tracking/support/ExtPoseFrames.h"
#include "tests/engine/slam_init/support/GenericScene.h"

#include <gtest/gtest.h>

#include <TooN/se3.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace keldra {
namespace {

using test::GenericScene;

// The frame of the scene's camera at `pose`: every scene point it sees, its external pose.
KeyFrame frameAt(const GenericScene& scene, const TooN::SE3<float>& pose) {
    KeyFrame frame = scene.seenFrom(pose, scene.visibleFrom(pose));
    frame.setExternalPose(pose);
    return frame;
}

std::size_t mapKeyFrames(const Map& map) {
    const MapReader reader(map);
    return reader.getKeyFrames().size();
}

TEST(ExtPoseTrackerScene, FromTheGenericInitializerTheMapGrowsAndThePublishedPosesAreTheExternalOnes) {
    GenericScene scene;
    ExtPoseInitializerGeneric initializer(1, "", scene.collection);
    initializer.reset();
    initializer.initialize();
    KeyFrame first = scene.firstFrame();
    first.setExternalPose(test::defaultFirstPose());
    ASSERT_EQ(initializer.process(first), 1);
    float firstFrameReach = 0.0f;
    for (const test::Point3& point : scene.world) {
        firstFrameReach = std::max(firstFrameReach, point[0]);
    }
    // Beyond what the first frame saw, a patch of floor that the camera reaches as it moves on.
    const TooN::SE3<float> farPose = test::shifted(test::defaultFirstPose(), TooN::makeVector(1.2f, 0.0f, 0.0f));
    for (int j = 0; j < 10; ++j) {
        for (int i = 0; i < 12; ++i) {
            const float x = 300.0f + 28.0f * static_cast<float>(i);
            const float y = 40.0f + 40.0f * static_cast<float>(j);
            scene.points.push_back({x, y, test::randomDescriptor(scene.random)});
            scene.world.push_back(test::onFloor(farPose, x, y));
        }
    }
    const TooN::SE3<float> side = test::shifted(test::defaultFirstPose(), TooN::makeVector(0.35f, 0.0f, 0.0f));
    int state = 1;
    for (int k = 0; k < 6 && state == 1; ++k) {
        KeyFrame frame = frameAt(scene, side);
        state = initializer.process(frame);
    }
    ASSERT_EQ(state, 2);
    InitResult result = initializer.getResult();
    ASSERT_EQ(result.initKind, 5);

    ExtPoseTracker tracker(TrackerType::ExternalPose, 1, scene.map(), true, 4);
    tracker.initTracking(test::vgaCamera(), result);
    ASSERT_TRUE(tracker.isTrackerActive());
    EXPECT_TRUE(test::equalPoses(tracker.currentPose, side));
    const std::size_t startKeyFrames = mapKeyFrames(scene.map());
    std::vector<PointXYZ> cloud;
    tracker.getPointCloud(cloud);
    const std::size_t startCloud = cloud.size();

    for (int k = 1; k <= 40; ++k) {
        SCOPED_TRACE(k);
        const TooN::SE3<float> pose =
            test::shifted(test::defaultFirstPose(), TooN::makeVector(0.35f + 0.025f * static_cast<float>(k), 0.0f, 0.0f));
        MultiFrame frames;
        frames.keyFrames.push_back(frameAt(scene, pose));
        frames.keyFramesPrepared = true;
        ASSERT_TRUE(tracker.run(frames));
        EXPECT_TRUE(test::equalPoses(tracker.currentPose, pose));
        const TargetState& state = tracker.getTargetState();
        EXPECT_EQ(state.extendedTrackingQuality, 2);
        EXPECT_TRUE(state.isTracked);
        const TooN::Matrix<3, 3, float>& R = pose.get_rotation().get_matrix();
        for (int column = 0; column < 3; ++column) {
            for (int row = 0; row < 3; ++row) {
                EXPECT_EQ(state.externalPoseMatrix[static_cast<std::size_t>(4 * column + row)], R(row, column));
            }
            EXPECT_EQ(state.externalPoseMatrix[static_cast<std::size_t>(12 + column)], pose.get_translation()[column]);
        }
    }

    tracker.getPointCloud(cloud);
    const std::size_t endKeyFrames = mapKeyFrames(scene.map());
    EXPECT_GT(endKeyFrames, startKeyFrames);
    EXPECT_GT(cloud.size(), startCloud);
    // Points of the far patch, which no frame of the start saw, are in the map or the cloud.
    std::size_t farPoints = 0;
    for (const PointXYZ& point : cloud) {
        farPoints += point.x > firstFrameReach ? 1 : 0;
    }
    // The poses were exact: what converged lies on the floor.
    float worstHeight = 0.0f;
    for (const PointXYZ& point : cloud) {
        worstHeight = std::max(worstHeight, std::abs(point.z));
    }
    EXPECT_LT(worstHeight, 1e-4f);
    const MapReader reader(scene.map());
    for (const MapPoint& point : reader.getPoints()) {
        farPoints += point->worldPos[0] > firstFrameReach ? 1 : 0;
    }
    EXPECT_GT(farPoints, 0u);
}

}  // namespace
}  // namespace keldra
