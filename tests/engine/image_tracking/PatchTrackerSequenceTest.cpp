// The image tracker end to end: synthetic sequences of a planar target and a cylinder label,
// 60 frames at known poses, turning up to 2 degrees and moving up to 0.01 units a frame.
#include "engine/image_tracking/PatchTracker.h"

#include "engine/config/ConfigurationStore.h"
#include "engine/image_tracking/MultiFrame.h"
#include "tests/engine/image_tracking/support/PatchTrackerScene.h"
#include "tests/engine/image_tracking/support/SyntheticTargetSequence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace keldra {
namespace {

// Every frame is tracked. A planar target's pose is within a pixel of the truth at its corners
// in every frame. A cylinder label's patches are cut at whole level pixels and its fine points
// are followed by optical flow from their last measurement, which carries that rounding from
// frame to frame: its probes stay within a pixel in most frames and within 3 in every one.
TEST(PatchTrackerSequence, FollowsPlanarAndCylinderTargets) {
    ConfigurationStore::reset();
    constexpr int kFrames = 60;
    for (bool cylinder : {false, true}) {
        SCOPED_TRACE(cylinder ? "cylinder label" : "planar target");
        const test::SyntheticTarget target(cylinder);
        const std::unique_ptr<PatchTracker> tracker =
            test::makePatchTracker(ImageTrackerConfiguration(false, cylinder));
        test::startTracking(*tracker, target.model, target.poseAt(0, kFrames));
        MultiFrame frames;
        frames.keyFrames.push_back(KeyFrame());
        std::vector<float> errors;
        for (int i = 0; i < kFrames; ++i) {
            const TooN::SE3<float> truth = target.poseAt(i, kFrames);
            frames.keyFrames.front() = target.frameAt(truth);
            EXPECT_TRUE(tracker->run(frames)) << "frame " << i;
            errors.push_back(target.probeError(tracker->pointPose, truth));
            EXPECT_LT(errors.back(), cylinder ? 3.0f : 1.0f) << "frame " << i;
        }
        std::sort(errors.begin(), errors.end());
        EXPECT_LT(errors[kFrames / 2], cylinder ? 1.0f : 0.5f) << "median";
    }
}

}  // namespace
}  // namespace keldra
