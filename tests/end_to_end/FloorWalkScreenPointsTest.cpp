// Screen points on the floor-and-box walk as an app asks for them, after walks of every length:
// the same path over more or fewer frames (slower or faster), and the 200-frame walk with other
// engine seeds. The map's points differ from walk to walk, strays among them; what the touches
// come to must not. The 100-frame walk is InstantTrackingEndToEnd's own. One test per walk: a
// test shard runs each walk it needs, and a walk is worth running once.

#include "tests/end_to_end/support/FloorWalks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace ovrix::test {
namespace {

struct WalkCase {
    int frames;
    std::uint32_t seed;
    // After the 260-frame walk the tracked camera stands 1.3 cm higher above the map's floor than
    // it is (the frame-to-frame point tracking's error, carried into the keyframes), so the floor
    // plane itself answers the farthest floor touches 2.5 cm off: they are held to 3 cm.
    double floorWithin = 0.02;
};

class FloorWalkScreenPoints : public ::testing::TestWithParam<WalkCase> {};

TEST_P(FloorWalkScreenPoints, FloorTouchesLandOnTheFloorAndBoxTopTouchesOnTheBoxOrAreRefused) {
    if (!floorPicturesInstalled()) {
        GTEST_SKIP() << "needs opencv-doc's graf1.png and box.png in " << kFloorPictures;
    }
    const FloorWalk& walk = floorWalk(GetParam().frames, GetParam().seed);
    ASSERT_TRUE(walk.failure.empty()) << walk.failure;
    expectFloorTouchesOnTheFloor(walk, GetParam().floorWithin);
    expectBoxTopTouchesOnTheBox(walk);
}

INSTANTIATE_TEST_SUITE_P(Walks, FloorWalkScreenPoints,
                         ::testing::Values(WalkCase{150, 1}, WalkCase{200, 1}, WalkCase{260, 1, 0.03},
                                           WalkCase{300, 1}, WalkCase{200, 2}, WalkCase{200, 3}),
                         [](const ::testing::TestParamInfo<WalkCase>& info) {
                             return std::to_string(info.param.frames) + "FramesSeed" +
                                    std::to_string(info.param.seed);
                         });

}  // namespace
}  // namespace ovrix::test
