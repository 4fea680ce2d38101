// The object tracker over a rendered textured box, from a recogniser's hand-over through a turn
// of the camera that takes the box out of the image and back, with its synchronous mapper.

#include "engine/image_tracking/MultiFrame.h"
#include "engine/map/Map.h"
#include "engine/map/SDTrackingPoint.h"
#include "engine/object_tracking/HybridTracker.h"
#include "tests/engine/object_tracking/support/BoxScene.h"
#include "tests/engine/object_tracking/support/BoxTracking.h"

#include <gtest/gtest.h>

#ifdef OVRIX_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#endif

#include <cstddef>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace keldra {
namespace {

using test::TexturedBox;

#ifdef OVRIX_HAVE_OPENCV
// OpenCV's pose from the frame's inlier feature points (their found pixels and model
// positions), iterative solver from its own start; false with fewer than six inliers.
bool openCvPoseOfInliers(const HybridTracker& tracker, TooN::Vector<3, float>& translation, int& inliers) {
    std::vector<cv::Point3f> model;
    std::vector<cv::Point2f> image;
    for (const std::shared_ptr<SDTrackingPoint>& point : tracker.featurePoints) {
        if (point->isInlier) {
            model.emplace_back(point->worldPos[0], point->worldPos[1], point->worldPos[2]);
            image.emplace_back(point->pixFound[0], point->pixFound[1]);
        }
    }
    inliers = static_cast<int>(model.size());
    if (model.size() < 6) {
        return false;
    }
    const double f = TexturedBox::kFocal;
    const cv::Matx33d camera(f, 0.0, 320.0, 0.0, f, 240.0, 0.0, 0.0, 1.0);
    cv::Mat rvec;
    cv::Mat tvec;
    if (!cv::solvePnP(model, image, camera, cv::noArray(), rvec, tvec, false, cv::SOLVEPNP_ITERATIVE)) {
        return false;
    }
    translation = TooN::makeVector(static_cast<float>(tvec.at<double>(0)), static_cast<float>(tvec.at<double>(1)),
                                   static_cast<float>(tvec.at<double>(2)));
    return true;
}
#endif

// What the tracker published for one frame of the box sequence, beside the truth.
struct BoxFrame {
    bool whole = false;   // the whole box is in the image
    int boxPixels = 0;    // pixels showing the box
    bool tracked = false;
    test::PoseError error{0.0f, 0.0f};
    int inliers = 0;      // inlier feature points of a tracked frame
    float openCvApart = -1.0f;  // how far OpenCV's pose from those puts the box, -1 without it
};

// The 120 frames of the sequence through a tracker with a synchronous mapper, started on frame 0.
std::vector<BoxFrame> runBoxSequence(const TexturedBox& box) {
    Map map;
    box.buildMap(map);
    HybridTracker tracker(TrackerType::Object, 1, map, true, 3, false);
    MultiFrame first = box.frameAt(TexturedBox::sequencePose(0), 0);
    test::startOnBox(tracker, first, TexturedBox::sequencePose(0));
    std::vector<BoxFrame> frames;
    for (int k = 0; k < TexturedBox::kSequenceFrames; ++k) {
        const TooN::SE3<float> truth = TexturedBox::sequencePose(k);
        const test::BoxView view = box.render(truth);
        MultiFrame multiFrame = k == 0 ? first : TexturedBox::prepared(view.image, k);
        BoxFrame frame;
        frame.whole = TexturedBox::wholeInView(truth);
        frame.boxPixels = view.boxPixels;
        tracker.run(multiFrame);
        frame.tracked = tracker.getTargetState().isTracked;
        const TooN::SE3<float> published = test::publishedPose(tracker.getTargetState());
        frame.error = test::poseError(published, truth);
#ifdef OVRIX_HAVE_OPENCV
        TooN::Vector<3, float> openCv;
        if (frame.tracked && openCvPoseOfInliers(tracker, openCv, frame.inliers)) {
            frame.openCvApart = TooN::norm(openCv - published.get_translation());
        }
#endif
        test::handOverAndPrepare(tracker, truth);
        frames.push_back(frame);
    }
    return frames;
}

// The sequence is rendered and tracked once for all tests of this file: it takes most of their
// time.
const std::vector<BoxFrame>& boxSequence() {
    static const std::vector<BoxFrame> frames = runBoxSequence(TexturedBox());
    return frames;
}

std::string describe(const std::vector<BoxFrame>& frames) {
    std::string text;
    for (std::size_t k = 0; k < frames.size(); ++k) {
        const BoxFrame& f = frames[k];
        char line[160];
        std::snprintf(line, sizeof line, "%3zu whole %d pixels %6d tracked %d error %.4f m %.2f deg inliers %3d OpenCV %.4f\n",
                      k, f.whole ? 1 : 0, f.boxPixels, f.tracked ? 1 : 0, f.error.translation, f.error.degrees,
                      f.inliers, f.openCvApart);
        text += line;
    }
    return text;
}

// The first frame without any of the box, and the first after it that shows the whole box.
std::pair<int, int> leftAndBack(const std::vector<BoxFrame>& frames) {
    int left = -1;
    for (std::size_t k = 0; k < frames.size(); ++k) {
        if (left < 0 && frames[k].boxPixels == 0) {
            left = static_cast<int>(k);
        }
        if (left >= 0 && frames[k].whole) {
            return {left, static_cast<int>(k)};
        }
    }
    return {left, -1};
}

// Checks a reported frame against the truth: within 1 cm and 1 degree while the whole box is in
// view, and OpenCV's pose from the frame's inlier feature points within 1 cm of the tracker's;
// within 2 cm and 5 degrees on a frame that shows only part of the box (with a third of it left,
// the pose rests on a few points and edges of one or two faces).
void expectAccurate(const BoxFrame& frame) {
    if (!frame.whole) {
        EXPECT_LT(frame.error.translation, 0.02f);
        EXPECT_LT(frame.error.degrees, 5.0f);
        return;
    }
    EXPECT_LT(frame.error.translation, 0.01f);
    EXPECT_LT(frame.error.degrees, 1.0f);
#ifdef OVRIX_HAVE_OPENCV
    EXPECT_GE(frame.inliers, 6);
    EXPECT_LT(frame.openCvApart, 0.01f);
    EXPECT_GE(frame.openCvApart, 0.0f);
#endif
}

// From frame 5 (the hand-over's verification window holds back frames 0 to 4) every frame that
// shows the whole box is reported, through the camera's turn away, and every reported frame is
// accurate. Once nothing of the box shows, the target is reported lost within two frames and
// stays so while the box is away.
TEST(HybridTrackerEndToEnd, FollowsTheBoxThroughTheTurnAndLosesItWithinTwoFramesOfLeaving) {
    const std::vector<BoxFrame>& frames = boxSequence();
    const auto [left, back] = leftAndBack(frames);
    ASSERT_GT(left, 40);
    ASSERT_GT(back, left);
    for (int k = 0; k < back; ++k) {
        SCOPED_TRACE(k);
        const BoxFrame& frame = frames[static_cast<std::size_t>(k)];
        if (k >= 5 && frame.whole) {
            EXPECT_TRUE(frame.tracked);
        }
        if (frame.tracked) {
            expectAccurate(frame);
        }
        if (k >= left + 2) {
            EXPECT_FALSE(frame.tracked) << "the box left the image at frame " << left;
        }
    }
    if (HasFailure()) {
        std::printf("%s", describe(frames).c_str());
    }
}

// The box is taken back by the time the camera stops turning back, and from then on every frame
// is reported and accurate. Not sooner: a restart starts from the recogniser's pose of the frame
// before and predicts the frame after it without motion, so while the camera turns fast the
// next frame lands beyond the descriptors' 8-pixel search (with a turn that starts and stops at
// 2 degrees a frame, the box whole from frame 82 was taken back at 99, after the turn ended at 94).
TEST(HybridTrackerEndToEnd, TakesTheBoxBackOnceTheCameraSlowsAndFollowsItAccurately) {
    const std::vector<BoxFrame>& frames = boxSequence();
    const auto [left, back] = leftAndBack(frames);
    ASSERT_GE(back, 0);
    int reacquired = -1;
    for (int k = back; k < static_cast<int>(frames.size()); ++k) {
        SCOPED_TRACE(k);
        const BoxFrame& frame = frames[static_cast<std::size_t>(k)];
        if (reacquired < 0 && frame.tracked) {
            reacquired = k;
        }
        if (reacquired >= 0 && frame.whole) {
            EXPECT_TRUE(frame.tracked);
        }
        if (frame.tracked) {
            expectAccurate(frame);
        }
    }
    EXPECT_GE(reacquired, back);
    EXPECT_LE(reacquired, TexturedBox::kTurnBackEnds);
    if (HasFailure()) {
        std::printf("%s", describe(frames).c_str());
    }
}

}  // namespace
}  // namespace keldra
