// Configured radii far beyond an image reach the tracker clamped, and their conversions to
// pixels of a frame stay defined.
#include "engine/config/ConfigurationStore.h"
#include "engine/image_tracking/InitResult.h"
#include "engine/image_tracking/MultiFrame.h"
#include "engine/map/Map.h"
#include "engine/slam_tracking/SlamDescriptorTracker.h"
#include "tests/engine/slam_tracking/support/SlamTrackerScene.h"
#include "tests/engine/support/ConfigurationSections.h"

#include <gtest/gtest.h>

#include <cmath>

namespace keldra {
namespace {

using test::TexturedPlane;

class SlamDescriptorTrackerRadii : public ::testing::Test {
protected:
    void SetUp() override { ConfigurationStore::reset(); }
    void TearDown() override { ConfigurationStore::reset(); }
};

TEST_F(SlamDescriptorTrackerRadii, RadiiAtIntMaxAreClampedAndAFrameIsTrackedOrRefused) {
    ASSERT_TRUE(test::loadConfigurationText(
        R"({"Version": 1, "SlamDescriptorTrackerConfiguration": {"KLT_RADIUS": 2147483647,)"
        R"( "FIXED_MAP_MATCHING_RADIUS": 2147483647, "FIXED_MAP_MATCHING_SNAP_BACK_RADIUS": 1073741824,)"
        R"( "INSTANT_MATCHING_RADIUS": 2147483647}})"));
    const TexturedPlane plane;
    Map map;
    plane.buildMap(map);
    for (const TrackMode mode : {TrackMode::Instant, TrackMode::ObjectMap}) {
        SCOPED_TRACE(static_cast<int>(mode));
        SlamDescriptorTracker tracker(TrackerType::RecognizedMap, 5, map, true, false, false, mode, 4, false);
        EXPECT_EQ(tracker.config.KLT_RADIUS, 640);
        EXPECT_EQ(tracker.config.FIXED_MAP_MATCHING_SNAP_BACK_RADIUS, 640);
        // A 1280-pixel-wide frame doubles the pixel radii: still far inside an int.
        EXPECT_EQ(tracker.kltConfiguration(2.0f).radius, 1280);
        EXPECT_EQ(tracker.matchingParameters(2.0f).radius, mode == TrackMode::ObjectMap ? 1280 : 640);

        InitResult result;
        result.initKind = 3;
        result.pose = TexturedPlane::pathPose(0);
        result.firstKeyFrame = plane.frameAt(result.pose);
        tracker.initTracking(test::pinholeCamera(), result);
        // Searching the whole image may find a worse pose than the default radii would, or none:
        // the frame is tracked or refused, with every conversion defined (the sanitizers check).
        MultiFrame frames = test::multiFrameOf(plane.frameAt(TexturedPlane::pathPose(1), 1));
        if (tracker.run(frames)) {
            EXPECT_TRUE(std::isfinite(TooN::norm(tracker.pose.ln())));
        }
    }
}

}  // namespace
}  // namespace keldra
