// The floor-with-box walk of FloorAndBoxMapTest with the keyframe mapper's tasks on the compute
// engine's pool, as an app runs it: the tracker goes on while keyframes are inserted and adjusted
// beside it, and the map must come out as accurate as when they run inline. The instant start
// only: the other starts hand the mapper the same tasks, and each walk costs tens of seconds
// under ThreadSanitizer.
#include "tests/engine/slam_tracking/support/FloorAndBox.h"

#include <gtest/gtest.h>

namespace keldra {
namespace {

TEST(FloorAndBoxMapOnPool, TheMapperOnThePoolPutsThePointsOnTheSurfaces) {
    test::FloorAndBox scene;
    if (!scene.loaded()) {
        GTEST_SKIP() << "needs opencv-doc's graf1.png and box.png in " << test::FloorAndBox::kPictures;
    }
    test::FloorRunOptions options;
    options.start = test::MapStart::Instant;
    options.onPool = true;
    const test::FloorRun result = test::trackFloor(scene, test::floorWalk(100, 1.0), options);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.lostFrames, 0);
    EXPECT_LE(result.rmsPath, 0.01);
    EXPECT_GT(result.points, 200u);
    EXPECT_LE(100.0 * test::quantileOf(result.toSurface, 0.5), 1.0) << result.points << " points";
    EXPECT_LE(100.0 * test::quantileOf(result.toSurface, 0.95), 3.0) << result.points << " points";
}

}  // namespace
}  // namespace keldra
