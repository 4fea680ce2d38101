// Instant tracking from start to a grown map: the instant initializer, the tracker and its
// synchronous mapper over rendered frames of a textured plane.
#include "engine/image_tracking/InitResult.h"
#include "engine/image_tracking/MultiFrame.h"
#include "engine/map/Map.h"
#include "engine/map/MapReader.h"
#include "engine/slam_init/InstantInitializer.h"
#include "engine/slam_tracking/SlamDescriptorTracker.h"
#include "tests/engine/slam_tracking/support/SlamPointScene.h"
#include "tests/engine/slam_tracking/support/SlamTrackerScene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>

namespace keldra {
namespace {

using test::TexturedPlane;

TooN::Vector<3, float> centreOf(const TooN::SE3<float>& pose) {
    return -(pose.get_rotation().inverse() * pose.get_translation());
}

// The camera slides sideways, 0.0075 units (1.9 pixels on the plane) a frame: the points of the
// first keyframe leave the image on one side while new texture comes in on the other, so the
// tracker asks for keyframes. A point needs two keyframes that see its feature, and a feature
// that already carries a point makes no second one: the map grows once two keyframes after the
// start share new texture. The first keyframe lets go of the start's points it cannot support
// (those it does not see twice), so growth counts from the map it leaves. Points followed by KLT
// from frame to frame lag a little behind the motion, so the error grows with the distance
// travelled (3.4 % of it over 0.6 units of this path): it is bounded over the first 60 frames.
TEST(SlamDescriptorTrackerEndToEnd, AnInstantMapGrowsAsTheCameraSlidesAndThePoseFollowsTheTruth) {
    const TexturedPlane plane;
    const auto truthInRender = [](int k) {
        return test::cameraAt(TooN::makeVector(0.0075f * static_cast<float>(k), 0.0f, 0.0f));
    };
    // The device holds the camera level, two units from the plane: the initializer's map has the
    // plane as its z = 0, so the map is the rendered world moved by 2 along z, at the true scale.
    InstantInitializer initializer(1, "");
    initializer.initialize();
    float orientation[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 2, 0, 0, 0, 1};
    initializer.updateOrientation(orientation);
    KeyFrame first = plane.frameAt(truthInRender(0));
    ASSERT_EQ(initializer.process(first), 2);
    const TooN::SE3<float> renderFromMap(TooN::SO3<float>(), TooN::makeVector(0.0f, 0.0f, 2.0f));

    Map map;
    SlamDescriptorTracker tracker(TrackerType::InitializedMap, 1, map, true, true, false, TrackMode::Instant, 6, false);
    tracker.initTracking(test::pinholeCamera(), initializer.getResult());
    ASSERT_TRUE(tracker.isTrackerActive());
    const std::size_t startPoints = MapReader(map).getPoints().size();
    ASSERT_GT(startPoints, 100u);

    const Layer<unsigned char> unusedMask;
    float worst = 0.0f;
    int framesAddingAKeyFrame = 0;
    std::size_t keyFramesBefore = 1;
    std::size_t afterFirstKeyFrame = 0;
    for (int k = 1; k <= 100; ++k) {
        SCOPED_TRACE(k);
        MultiFrame frames = test::multiFrameOf(plane.frameAt(truthInRender(k), k));
        ASSERT_TRUE(tracker.run(frames));
        const TooN::SE3<float> truth = truthInRender(k) * renderFromMap;
        if (k <= 60) {
            worst = std::max(worst, TooN::norm(centreOf(tracker.pose) - centreOf(truth)));
        }
        tracker.prepareForNextFrame(unusedMask);
        const std::size_t keyFrames = MapReader(map).getKeyFrames().size();
        framesAddingAKeyFrame += keyFrames > keyFramesBefore ? 1 : 0;
        if (keyFrames == 2 && keyFramesBefore == 1) {
            afterFirstKeyFrame = MapReader(map).getPoints().size();
        }
        keyFramesBefore = keyFrames;
    }
    EXPECT_LT(worst, 0.02f);
    EXPECT_GE(framesAddingAKeyFrame, 1);
    ASSERT_GT(afterFirstKeyFrame, 0u);
    EXPECT_GT(MapReader(map).getPoints().size(), afterFirstKeyFrame);
    EXPECT_GE(tracker.trackingState, 0);
}

}  // namespace
}  // namespace keldra
