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

#include <algorithm>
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
    // Whether the tracker accepted its pose (reported or not), how far that pose is from the
    // truth, and what supported it.
    bool accepted = false;
    test::PoseError ownError{0.0f, 0.0f};
    int featureSupport = 0;
    int edgeSupport = 0;
    float uncertainty = 0.0f;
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
        frame.accepted = tracker.previousPoseAccepted;
        frame.featureSupport = tracker.featureSupport;
        frame.edgeSupport = tracker.edgeSupport;
        frame.uncertainty = tracker.poseUncertainty;
        frame.ownError = test::poseError(tracker.currentPose, truth);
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
        char line[256];
        std::snprintf(line, sizeof line,
                      "%3zu whole %d pixels %6d tracked %d error %.4f m %.2f deg inliers %3d OpenCV %.4f accepted %d "
                      "support %d %d uncertainty %.2f own %.4f m %.2f deg\n",
                      k, f.whole ? 1 : 0, f.boxPixels, f.tracked ? 1 : 0, f.error.translation, f.error.degrees,
                      f.inliers, f.openCvApart, f.accepted ? 1 : 0, f.featureSupport, f.edgeSupport, f.uncertainty,
                      f.ownError.translation, f.ownError.degrees);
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
// no reported frame more than 2 cm and 5 degrees off (with a third of the box left, the pose rests
// on a few points and edges of one or two faces).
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

// The most pixels the whole box covers in the sequence.
int wholeBoxPixels(const std::vector<BoxFrame>& frames) {
    int most = 0;
    for (const BoxFrame& frame : frames) {
        most = frame.whole ? std::max(most, frame.boxPixels) : most;
    }
    return most;
}

// From frame 5 (the hand-over's verification window holds back frames 0 to 4) every frame that
// shows the whole box is reported, through the camera's turn away, and every reported frame is
// accurate; a frame that shows less than a quarter of the box is not reported unless it is as
// accurate as a whole one (frame 63 showed a tenth of it, 5 feature inliers, 4.6 degrees off).
// Once nothing of the box shows, the target is reported lost within two frames and stays so while
// the box is away.
TEST(HybridTrackerEndToEnd, FollowsTheBoxThroughTheTurnAndLosesItWithinTwoFramesOfLeaving) {
    const std::vector<BoxFrame>& frames = boxSequence();
    const auto [left, back] = leftAndBack(frames);
    ASSERT_GT(left, 40);
    ASSERT_GT(back, left);
    const int quarter = wholeBoxPixels(frames) / 4;
    for (int k = 0; k < back; ++k) {
        SCOPED_TRACE(k);
        const BoxFrame& frame = frames[static_cast<std::size_t>(k)];
        if (k >= 5 && frame.whole) {
            EXPECT_TRUE(frame.tracked);
        }
        if (frame.tracked) {
            expectAccurate(frame);
        }
        if (frame.tracked && frame.boxPixels < quarter) {
            EXPECT_LT(frame.error.translation, 0.01f) << frame.boxPixels << " box pixels";
            EXPECT_LT(frame.error.degrees, 1.0f) << frame.boxPixels << " box pixels";
        }
        if (k >= left + 2) {
            EXPECT_FALSE(frame.tracked) << "the box left the image at frame " << left;
        }
    }
    if (HasFailure()) {
        std::printf("%s", describe(frames).c_str());
    }
}

// The recogniser hands over the box's pose in every frame that shows all of it. Its motion over
// its last two frames carries the restart on while the camera still turns back, 2 degrees and
// 20 pixels a frame: the tracker takes the box back within six frames of its being whole in view
// (the restart predicted it without motion, beyond the descriptors' 8-pixel search, until the
// camera slowed: whole from frame 90, taken back at 97, reported at 102), reports it once the
// verification window of five frames passes, and then every frame, accurately.
TEST(HybridTrackerEndToEnd, TakesTheBoxBackWhileTheCameraStillTurnsAndFollowsItAccurately) {
    const std::vector<BoxFrame>& frames = boxSequence();
    const auto [left, back] = leftAndBack(frames);
    ASSERT_GE(back, 0);
    // The frame from which the tracker keeps an accepted pose near the truth until it reports.
    int acquired = -1;
    int reported = -1;
    for (int k = back; k < static_cast<int>(frames.size()) && reported < 0; ++k) {
        const BoxFrame& frame = frames[static_cast<std::size_t>(k)];
        const bool near = frame.accepted && frame.ownError.translation < 0.02f && frame.ownError.degrees < 5.0f;
        acquired = near ? (acquired < 0 ? k : acquired) : -1;
        reported = frame.tracked ? k : -1;
    }
    ASSERT_GE(acquired, 0);
    EXPECT_LE(acquired, back + 6) << "whole in view from frame " << back;
    EXPECT_LT(acquired, TexturedBox::kTurnBackEnds) << "the camera still turns";
    EXPECT_LE(reported, acquired + 5) << "the verification window";
    for (int k = reported; k < static_cast<int>(frames.size()); ++k) {
        SCOPED_TRACE(k);
        const BoxFrame& frame = frames[static_cast<std::size_t>(k)];
        if (frame.whole) {
            EXPECT_TRUE(frame.tracked);
        }
        if (frame.tracked) {
            expectAccurate(frame);
        }
    }
    std::printf("whole in view again from frame %d, taken back at %d, reported from %d\n", back, acquired, reported);
    if (HasFailure()) {
        std::printf("%s", describe(frames).c_str());
    }
}

}  // namespace
}  // namespace keldra
