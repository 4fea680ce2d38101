// The floor-with-box walk of FloorAndBoxMapTest with the keyframe mapper's tasks on the compute
// engine's pool, and the map as accurate as when they run inline, from each of the three starts.
// From the instant start the tracker goes on while keyframes are inserted and adjusted beside it,
// as an app runs it; its map then depends on the pool's timing, within a wide margin of the
// bounds. The two-view and generic maps sit closer to them, so their walks go in step with the
// mapper (each frame waits for the tasks the frames before asked for) and come out the same in
// every run. The scene is rendered once for the suite; each walk costs tens of seconds under
// ThreadSanitizer, so the noisy walks stay with the inline suite.
#include "tests/engine/slam_tracking/support/FloorAndBox.h"

#include <gtest/gtest.h>

#include <memory>

namespace keldra {
namespace {

class FloorAndBoxMapOnPool : public ::testing::TestWithParam<test::MapStart> {
protected:
    // The three starts walk the same frames: rendered once for the suite.
    static void SetUpTestSuite() {
        scene = std::make_unique<test::FloorAndBox>();
        scene->keepFrames();
    }
    static void TearDownTestSuite() { scene.reset(); }

    static std::unique_ptr<test::FloorAndBox> scene;
};

std::unique_ptr<test::FloorAndBox> FloorAndBoxMapOnPool::scene;

TEST_P(FloorAndBoxMapOnPool, TheMapperOnThePoolPutsThePointsOnTheSurfaces) {
    if (!scene->loaded()) {
        GTEST_SKIP() << "needs opencv-doc's graf1.png and box.png in " << test::FloorAndBox::kPictures;
    }
    test::FloorRunOptions options;
    options.start = GetParam();
    options.onPool = true;
    options.inStep = GetParam() != test::MapStart::Instant;
    const test::FloorRun result = test::trackFloor(*scene, test::floorWalk(100, 1.0), options);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.lostFrames, 0);
    EXPECT_LE(result.rmsPath, 0.01);
    EXPECT_GT(result.points, 200u);
    EXPECT_LE(100.0 * test::quantileOf(result.toSurface, 0.5), 1.0) << result.points << " points";
    EXPECT_LE(100.0 * test::quantileOf(result.toSurface, 0.95), 3.0) << result.points << " points";
}

INSTANTIATE_TEST_SUITE_P(EachStart, FloorAndBoxMapOnPool,
                         ::testing::Values(test::MapStart::Instant, test::MapStart::TwoView, test::MapStart::Generic),
                         [](const ::testing::TestParamInfo<test::MapStart>& info) {
                             switch (info.param) {
                                 case test::MapStart::Instant:
                                     return "Instant";
                                 case test::MapStart::TwoView:
                                     return "TwoView";
                                 case test::MapStart::Generic:
                                     return "Generic";
                             }
                             return "Unknown";
                         });

}  // namespace
}  // namespace keldra
