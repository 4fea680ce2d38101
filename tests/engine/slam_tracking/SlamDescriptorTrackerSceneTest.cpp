// The tracker on rendered frames of a textured plane against a map built from such frames.
#include "engine/image_tracking/InitResult.h"
#include "engine/image_tracking/MultiFrame.h"
#include "engine/map/Map.h"
#include "engine/slam_tracking/SlamDescriptorTracker.h"
#include "tests/engine/slam_tracking/support/SlamTrackerScene.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace keldra {
namespace {

using test::TexturedPlane;

TEST(SlamDescriptorTrackerScene, AFixedMapIsTrackedAlongASmoothPathAndLostOnAGreyFrame) {
    const TexturedPlane plane;
    Map map;
    plane.buildMap(map);
    // The tracker is built over the plane's map in Instant mode. Its argument list matches the one
    // the radii test uses, so the two tests track under the same settings apart from the
    // configured radii.
    SlamDescriptorTracker tracker(TrackerType::RecognizedMap, 5, map, true, false, false, TrackMode::Instant, 4, false);
    InitResult result;
    result.initKind = 3;
    result.pose = TexturedPlane::pathPose(0);
    result.firstKeyFrame = plane.frameAt(result.pose);
    tracker.initTracking(test::pinholeCamera(), result);
    // initTracking with initKind 3 and a first keyframe rendered at path pose 0 must leave points
    // to follow. Without them every later run would have nothing to track, and the loop's failures
    // would hide that cause.
    ASSERT_FALSE(tracker.trackedPoints.empty());

    // This default mask is only handed to prepareForNextFrame, which the tracker expects to be
    // called between runs.
    const Layer<unsigned char> unusedMask;
    float worst = 0.0f;
    for (int k = 0; k < 30; ++k) {
        SCOPED_TRACE(k);
        MultiFrame frames = test::multiFrameOf(plane.frameAt(TexturedPlane::pathPose(k), k));
        ASSERT_TRUE(tracker.run(frames));
        EXPECT_EQ(tracker.trackingState, 1);
        // imageError compares the tracker's pose with the true pose of frame k. Only the largest
        // error over the 30 frames is kept and checked against one below.
        const float error = TexturedPlane::imageError(tracker.pose, TexturedPlane::pathPose(k));
        worst = std::max(worst, error);
        tracker.prepareForNextFrame(unusedMask);
    }
    EXPECT_LT(worst, 1.0f);
    EXPECT_TRUE(tracker.getTargetState().isTracked);
    EXPECT_EQ(tracker.getTargetState().extendedTrackingQuality, 1);

    // A grey frame has no texture to match. The run is expected to fail, and both the tracking
    // state and the published quality drop to -1.
    MultiFrame grey = test::multiFrameOf(test::greyFrame());
    EXPECT_FALSE(tracker.run(grey));
    EXPECT_EQ(tracker.trackingState, -1);
    EXPECT_FALSE(tracker.getTargetState().isTracked);
    EXPECT_EQ(tracker.getTargetState().extendedTrackingQuality, -1);
}

}  // namespace
}  // namespace keldra
