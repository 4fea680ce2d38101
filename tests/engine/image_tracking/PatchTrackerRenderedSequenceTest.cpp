// The image tracker on rendered sequences that look like what users show it: a photograph over a
// photographed background through tilt, roll, fast motion, exposure changes, noise, blur, a hand
// over the target and the target leaving the view; and a low-texture board (dark, a few dots and
// lines, twelve keypoints) tilting and rolling. The tracker starts at the true pose and runs
// frame by frame.
#include "engine/config/ConfigurationStore.h"
#include "tests/engine/image_tracking/support/Photograph.h"
#include "tests/engine/image_tracking/support/RenderedSequence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <vector>

namespace keldra::test {
namespace {

// The errors of the frames that show the whole target and were tracked.
std::vector<float> trackedWholeErrors(const SequenceResult& result) {
    std::vector<float> errors;
    for (std::size_t i = 0; i < result.tracked.size(); ++i) {
        if (result.whole[i] && result.tracked[i]) {
            errors.push_back(result.error[i]);
        }
    }
    return errors;
}

// The most frames running that were tracked with an error above `limit` at the corners in view.
int longestRunTrackedOff(const SequenceResult& result, float limit) {
    int longest = 0;
    int run = 0;
    for (std::size_t i = 0; i < result.tracked.size(); ++i) {
        run = result.tracked[i] && result.error[i] > limit ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

// The first frame from which no corner is in view, and the first frame reported lost.
std::size_t firstFrameWithoutCorners(const SequenceResult& result) {
    std::size_t i = 0;
    while (i < result.partly.size() && result.partly[i]) {
        ++i;
    }
    return i;
}

std::size_t firstLostFrame(const SequenceResult& result) {
    std::size_t i = 0;
    while (i < result.tracked.size() && result.tracked[i]) {
        ++i;
    }
    return i;
}

// graf1 through the whole script. The refinement no longer carries an alignment that ends short
// of the points (tilt and approach frames were 1.3 to 3 pixels off where the points were within
// half a pixel), so the 95th percentile stays close to the median; leaving, the target is lost
// before it has gone.
TEST(PatchTrackerRenderedSequence, FollowsAPhotographThroughTiltOcclusionExposureAndLeaving) {
    const Image<unsigned char> target = graffitiTarget();
    const Image<unsigned char> background = photographCrop("home.jpg", 0, 0, 512, 384);
    if (target.width == 0 || background.width == 0) {
        GTEST_SKIP() << "graf1.png and home.jpg of opencv-doc are not installed";
    }
    ConfigurationStore::reset();
    const SequenceRenderer renderer(target, background);
    const std::vector<ShotFrame> shots = texturedPath();
    const SequenceResult result = runSequence(renderer, pictureModel(target), shots, false);

    for (std::size_t i = 0; i < shots.size(); ++i) {
        if (result.whole[i]) {
            EXPECT_TRUE(result.tracked[i]) << "frame " << i << " shows the whole target";
        }
        if (result.tracked[i] && !std::isnan(result.error[i])) {
            EXPECT_LE(result.error[i], 5.0f) << "frame " << i << " is tracked off the target";
        }
    }
    const std::vector<float> errors = trackedWholeErrors(result);
    EXPECT_LE(quantile(errors, 0.5f), 0.6f) << "median";
    EXPECT_LE(quantile(errors, 0.95f), 1.2f) << "95th percentile";
    const std::size_t left = firstFrameWithoutCorners(result);
    ASSERT_LT(left, shots.size()) << "the script ends with the target out of view";
    EXPECT_LE(firstLostFrame(result), left + 5);
}

// 300 frames of the board: held within 2 pixels in every frame that shows all of it, and lost
// (and found again, as recognition would) in few frames. Its twelve points alone lose it every few
// frames; the template alignment is what holds it, once a template mostly of one grey can be
// aligned at all. Leaving the view, the last frames with a few dots left may be off for at most
// two frames running before the target is lost.
TEST(PatchTrackerRenderedSequence, HoldsALowTextureBoardOrReportsItLost) {
    ConfigurationStore::reset();
    const DottedBoard board;
    const SequenceRenderer renderer(board.image, Image<unsigned char>());
    const std::vector<ShotFrame> shots = boardPath(300);
    const SequenceResult result = runSequence(renderer, board.model, shots, true);

    int whole = 0;
    int tracked = 0;
    for (std::size_t i = 0; i < shots.size(); ++i) {
        if (!result.whole[i]) {
            continue;
        }
        ++whole;
        tracked += result.tracked[i] ? 1 : 0;
        if (result.tracked[i]) {
            EXPECT_LE(result.error[i], 2.0f) << "frame " << i;
        }
    }
    EXPECT_GE(tracked, whole * 9 / 10);
    EXPECT_LE(quantile(trackedWholeErrors(result), 0.5f), 1.5f) << "median";
    EXPECT_LE(longestRunTrackedOff(result, 2.0f), 2) << "frames tracked more than 2 px off, running";
}

// A picture held still (tilted 23 degrees, 2.5 units away) while the view moves off it through one
// side at `speed` pixels a frame, from 60 % in view until it has gone.
struct Leaving {
    const char* side;
    float dx;
    float dy;
    float speed;
};

std::vector<ShotFrame> leavingPath(const Leaving& leaving, const Image<unsigned char>& target,
                                   const SequenceRenderer& renderer) {
    constexpr float kDepth = 2.5f;
    const CameraModel_<float> camera = trackerCamera();
    const float halfWidth = 0.5f * camera.focalLength[0] / kDepth;
    const float halfHeight = halfWidth * static_cast<float>(target.height) / static_cast<float>(target.width);
    const float half = leaving.dx != 0.0f ? halfWidth : halfHeight;
    // The centre where 60 % of the extent lies inside, towards the side it leaves by.
    const float u = leaving.dx > 0.0f ? 640.0f + 0.2f * 2.0f * halfWidth - halfWidth
                                      : (leaving.dx < 0.0f ? -0.2f * 2.0f * halfWidth + halfWidth : 320.0f);
    const float v = leaving.dy > 0.0f ? 480.0f + 0.2f * 2.0f * halfHeight - halfHeight
                                      : (leaving.dy < 0.0f ? -0.2f * 2.0f * halfHeight + halfHeight : 240.0f);
    std::vector<ShotFrame> shots;
    // Until two frames after it has gone.
    int gone = 0;
    for (int k = 0; gone < 2 && static_cast<float>(k) * leaving.speed < 4.0f * half; ++k) {
        ShotFrame shot;
        const float moved = leaving.speed * static_cast<float>(k);
        shot.truth = shotPose(u + leaving.dx * moved, v + leaving.dy * moved, kDepth, 0.4f, 0.6f, 0.1f);
        shot.look.noise = 2.0f;
        shots.push_back(shot);
        gone += renderer.partlyInView(shot.truth) ? 0 : 1;
    }
    return shots;
}

// Per frame: whether the target was reported tracked, and how far the tracker's own pose lies
// from the truth at the corners in view while it runs (not a number once it is lost or no corner
// is in view).
struct Followed {
    std::vector<bool> tracked;
    std::vector<float> ownError;
};

Followed follow(const SequenceRenderer& renderer, const Model2d& model, const std::vector<ShotFrame>& shots) {
    Followed result;
    const std::unique_ptr<PatchTracker> tracker = makePatchTracker(ImageTrackerConfiguration(false, false));
    startTracking(*tracker, model, shots.front().truth);
    bool active = true;
    MultiFrame frames;
    frames.keyFrames.push_back(KeyFrame());
    for (std::size_t i = 0; i < shots.size(); ++i) {
        float error = std::numeric_limits<float>::quiet_NaN();
        if (active) {
            frames.keyFrames.front() = renderer.frame(shots[i], static_cast<std::uint32_t>(i) + 1u);
            active = tracker->run(frames);
            error = renderer.visibleCornerError(tracker->pointPose, shots[i].truth);
        }
        result.tracked.push_back(active);
        result.ownError.push_back(error);
    }
    return result;
}

// With the part in view along the frame's edge, cells that did not match were once taken for an
// occluder, and a picture leaving slowly stayed tracked well off. No frame is reported with a
// corner in view more than 5 pixels off, and the target is lost within three frames of the
// tracker's own pose going that far off, whatever share of it is still in view. Parameter: the
// speed in pixels a frame, the picture leaving through each side in turn.
class PatchTrackerLeavingView : public ::testing::TestWithParam<float> {};

TEST_P(PatchTrackerLeavingView, APictureLeavingTheViewIsNeverReportedOffAndIsLostSoonAfter) {
    const Image<unsigned char> target = photographCrop("box.png", 0, 0, 324, 223);
    const Image<unsigned char> background = photographCrop("home.jpg", 0, 0, 512, 384);
    if (target.width == 0 || background.width == 0) {
        GTEST_SKIP() << "box.png and home.jpg of opencv-doc are not installed";
    }
    ConfigurationStore::reset();
    const SequenceRenderer renderer(target, background);
    const Model2d model = pictureModel(target);
    float worst = 0.0f;
    const float speed = GetParam();
    for (const Leaving& side : {Leaving{"left", -1.0f, 0.0f, speed}, Leaving{"right", 1.0f, 0.0f, speed},
                                Leaving{"top", 0.0f, -1.0f, speed}, Leaving{"bottom", 0.0f, 1.0f, speed}}) {
        SCOPED_TRACE(::testing::Message() << "out through the " << side.side << " at " << speed << " px a frame");
        const std::vector<ShotFrame> shots = leavingPath(side, target, renderer);
        const Followed followed = follow(renderer, model, shots);
        std::size_t off = shots.size();
        for (std::size_t i = 0; i < shots.size(); ++i) {
            if (followed.tracked[i]) {
                EXPECT_LE(followed.ownError[i], 5.0f) << "frame " << i << " reported tracked";
                if (!std::isnan(followed.ownError[i])) {
                    worst = std::max(worst, followed.ownError[i]);
                }
            }
            const bool gone = !renderer.partlyInView(shots[i].truth);
            if (off == shots.size() && (followed.ownError[i] > 5.0f || gone)) {
                off = i;
            }
        }
        ASSERT_LT(off, shots.size()) << "the path ends with the picture out of view";
        EXPECT_FALSE(followed.tracked[std::min(off + 2, shots.size() - 1)]) << "off or gone from frame " << off;
        EXPECT_TRUE(followed.tracked[0]);
    }
    std::printf("leaving the view at %.0f px a frame: worst corner in view of a frame reported tracked %.2f px\n",
                speed, worst);
}

INSTANTIATE_TEST_SUITE_P(Speeds, PatchTrackerLeavingView, ::testing::Values(3.0f, 6.0f, 12.0f));

// Half of a picture held still (tilted 9 degrees) is covered by another picture sliding in from
// the left: the check takes the cover for an occluder, and the pose stays within 2 pixels at every
// corner, the hidden ones included, in every frame.
TEST(PatchTrackerRenderedSequence, APictureHalfCoveredByAnotherStaysTracked) {
    const Image<unsigned char> target = graffitiTarget();
    const Image<unsigned char> background = photographCrop("home.jpg", 0, 0, 512, 384);
    const Image<unsigned char> cover = photographCrop("box_in_scene.png", 0, 0, 512, 384);
    if (target.width == 0 || background.width == 0 || cover.width == 0) {
        GTEST_SKIP() << "graf1.png, home.jpg and box_in_scene.png of opencv-doc are not installed";
    }
    ConfigurationStore::reset();
    const SequenceRenderer renderer(target, background);
    std::vector<ShotFrame> shots;
    for (int k = 0; k < 24; ++k) {
        ShotFrame shot;
        shot.truth = shotPose(320.0f, 240.0f, 2.0f, 0.15f, 0.6f, 0.1f);
        shot.look.noise = 2.0f;
        shot.look.cover = &cover;
        shot.look.occluded = 0.5f * std::min(1.0f, static_cast<float>(k) / 12.0f);
        shots.push_back(shot);
    }
    const Followed followed = follow(renderer, pictureModel(target), shots);
    for (std::size_t i = 0; i < shots.size(); ++i) {
        EXPECT_TRUE(followed.tracked[i]) << "frame " << i;
        EXPECT_LE(followed.ownError[i], 2.0f) << "frame " << i;
    }
}

}  // namespace
}  // namespace keldra::test
