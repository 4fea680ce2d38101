// The image tracker on rendered sequences that look like what users show it: a photograph over a
// photographed background through tilt, roll, fast motion, exposure changes, noise, blur, a hand
// over the target and the target leaving the view; and a low-texture board (dark, a few dots and
// lines, twelve keypoints) tilting and rolling. The tracker starts at the true pose and runs
// frame by frame.
#include "engine/config/ConfigurationStore.h"
#include "tests/engine/image_tracking/support/Photograph.h"
#include "tests/engine/image_tracking/support/RenderedSequence.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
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

}  // namespace
}  // namespace keldra::test
