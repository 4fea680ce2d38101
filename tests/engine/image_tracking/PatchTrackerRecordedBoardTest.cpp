// The patch tracker on a recorded sequence of a low-texture target (RecordedBoard: Debian's
// visp-images-data, mire-2, a dark board with five white dots, 501 frames), started on the crop of
// the first frame at the place it was cut from. The reference of each frame is OpenCV's
// enhanced-correlation alignment of the same crop (a homography, chained from frame to frame),
// taken to the pose of the camera's focal length that comes nearest it.
#include "engine/config/ConfigurationStore.h"
#include "tests/engine/image_tracking/support/RecordedBoard.h"
#include "tests/engine/image_tracking/support/RenderedSequence.h"

#include <gtest/gtest.h>

#ifdef OVRIX_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/video/tracking.hpp>
#endif

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <vector>

namespace keldra::test {
namespace {

#ifdef OVRIX_HAVE_OPENCV

// The crop's place in `frame` by OpenCV's alignment from `start` (crop pixels to frame pixels).
std::optional<PlanarMatrix> eccAlignment(const Image<unsigned char>& crop, const Image<unsigned char>& frame,
                                         const PlanarMatrix& start) {
    const cv::Mat templateMat(crop.height, crop.width, CV_8U, crop.data, static_cast<std::size_t>(crop.stride));
    const cv::Mat frameMat(frame.height, frame.width, CV_8U, frame.data, static_cast<std::size_t>(frame.stride));
    cv::Mat warp(3, 3, CV_32F);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            warp.at<float>(i, j) = start(i, j) / start(2, 2);
        }
    }
    try {
        cv::findTransformECC(templateMat, frameMat, warp, cv::MOTION_HOMOGRAPHY,
                             cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 50, 1e-5), cv::Mat(),
                             1);
    } catch (const cv::Exception&) {
        return std::nullopt;
    }
    PlanarMatrix found;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            found(i, j) = warp.at<float>(i, j);
        }
    }
    return found;
}

// The pose whose projection of a grid over the crop comes nearest the homography `toFrame`.
TooN::SE3<float> bestPoseOf(const PlanarMatrix& toFrame, const CameraModel_<float>& camera, int width, int height) {
    const float longer = static_cast<float>(std::max(width, height));
    std::vector<cv::Point3f> model;
    std::vector<cv::Point2f> image;
    for (int i = 0; i <= 8; ++i) {
        for (int j = 0; j <= 8; ++j) {
            const float x = static_cast<float>((width - 1) * i) / 8.0f;
            const float y = static_cast<float>((height - 1) * j) / 8.0f;
            PlanarPoint at;
            transformPoint(toFrame, TooN::makeVector(x, y), at);
            image.emplace_back(at[0], at[1]);
            model.emplace_back((x - 0.5f * static_cast<float>(width)) / longer,
                               (y - 0.5f * static_cast<float>(height)) / longer, 1.0f);
        }
    }
    const cv::Matx33d intrinsics(camera.focalLength[0], 0.0, camera.projCenter[0], 0.0, camera.focalLength[1],
                                 camera.projCenter[1], 0.0, 0.0, 1.0);
    cv::Mat rotationVector;
    cv::Mat translation;
    cv::solvePnP(model, image, intrinsics, cv::noArray(), rotationVector, translation, false, cv::SOLVEPNP_ITERATIVE);
    cv::Mat rotation;
    cv::Rodrigues(rotationVector, rotation);
    TooN::Matrix<3, 3, float> r;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            r(i, j) = static_cast<float>(rotation.at<double>(i, j));
        }
    }
    return TooN::SE3<float>(TooN::SO3<float>(r), TooN::makeVector(static_cast<float>(translation.at<double>(0)),
                                                                   static_cast<float>(translation.at<double>(1)),
                                                                   static_cast<float>(translation.at<double>(2))));
}

#endif

// The final-pose check on the board where it was cut from: the true place holds, and the place
// moved 6 pixels along either axis is refuted, however little texture the board has.
TEST(PatchTrackerRecordedBoard, TheCheckConfirmsTheBoardWhereItIsAndRefutesItMovedAside) {
    const RecordedBoard board;
    if (!board.installed()) {
        GTEST_SKIP() << RecordedBoard::kMissing;
    }
    ConfigurationStore::reset();
    Model2d model = pictureModel(board.crop());
    const KeyFrame frame = preparedFrame(board.frame(1));
    const TooN::SE3<float> truth = RecordedBoard::startPose();
    TemplateOptimizer optimizer;
    optimizer.initialize(model, truth, false);
    const float area = static_cast<float>(RecordedBoard::kCropWidth * RecordedBoard::kCropHeight);
    EXPECT_TRUE(optimizer.judgePoseAt(frame, truth, area, -1).holds);
    // Six frame pixels at the target's depth (the plane lies one unit beyond its pose's origin).
    const float step = 6.0f * (truth.get_translation()[2] + 1.0f) / RecordedBoard::kFocalLength;
    for (const TooN::Vector<3, float>& moved :
         {TooN::makeVector(step, 0.0f, 0.0f), TooN::makeVector(-step, 0.0f, 0.0f), TooN::makeVector(0.0f, step, 0.0f),
          TooN::makeVector(0.0f, -step, 0.0f)}) {
        SCOPED_TRACE(::testing::Message() << "moved by (" << moved[0] / step * 6.0f << ", " << moved[1] / step * 6.0f
                                          << ") px");
        const TooN::SE3<float> aside(truth.get_rotation(), truth.get_translation() + moved);
        const TemplateOptimizer::PoseJudgement judgement = optimizer.judgePoseAt(frame, aside, area, -1);
        EXPECT_FALSE(judgement.holds);
        EXPECT_TRUE(judgement.refuted) << judgement.agreeing << " of " << judgement.inView << " cells agree, "
                                       << judgement.misaligned << " misaligned";
    }
}

// Tracked from its place in the first frame through all 501 frames, close to OpenCV's alignment.
TEST(PatchTrackerRecordedBoard, FollowsALowTextureBoardThroughTheWholeRecording) {
#ifndef OVRIX_HAVE_OPENCV
    GTEST_SKIP() << "OpenCV comparison skipped: libopencv-dev is not installed";
#else
    const RecordedBoard board;
    if (!board.installed()) {
        GTEST_SKIP() << RecordedBoard::kMissing;
    }
    ConfigurationStore::reset();
    const Image<unsigned char> crop = board.crop();
    const CameraModel_<float> camera = RecordedBoard::camera();
    const std::unique_ptr<PatchTracker> tracker = makePatchTracker(ImageTrackerConfiguration(false, false));
    InitResult start;
    start.targetModel = pictureModel(crop);
    start.pose = RecordedBoard::startPose();
    tracker->initTracking(camera, start);

    PlanarMatrix reference = templateToFrame(camera, start.pose, planeFromTemplateOf(crop.width, crop.height));
    MultiFrame frames;
    frames.keyFrames.push_back(KeyFrame());
    int tracked = 0;
    std::vector<float> errors;
    bool active = true;
    ::testing::Message loss;
    for (int i = 1; i <= RecordedBoard::kFrames; ++i) {
        const Image<unsigned char> image = board.frame(i);
        ASSERT_GT(image.width, 0) << "frame " << i;
        const std::optional<PlanarMatrix> aligned = eccAlignment(crop, image, reference);
        ASSERT_TRUE(aligned.has_value()) << "OpenCV lost the board at frame " << i;
        reference = *aligned;
        if (!active) {
            continue;
        }
        frames.keyFrames.front() = preparedFrame(image);
        active = tracker->run(frames);
        if (!active) {
            const TemplateOptimizer::PoseJudgement& j = tracker->poseJudgement;
            loss << "lost at frame " << i << ": " << j.agreeing << " of " << j.inView << " cells agree, "
                 << j.misaligned << " misaligned, " << j.occluded << " occluded" << (j.refuted ? " (refuted)" : "");
            continue;
        }
        ++tracked;
        const TooN::SE3<float> best = bestPoseOf(reference, camera, crop.width, crop.height);
        const float error = cornerDistance(camera, tracker->pose, best, crop.width, crop.height);
        errors.push_back(error);
        EXPECT_LE(error, 5.0f) << "frame " << i;
    }
    std::printf("the board tracked in %d of %d frames, median %.2f px and worst %.2f px from OpenCV's alignment\n",
                tracked,
                RecordedBoard::kFrames, quantile(errors, 0.5f), quantile(errors, 1.0f));
    EXPECT_GE(100 * tracked, 95 * RecordedBoard::kFrames) << loss;
    EXPECT_LE(quantile(errors, 0.5f), 1.5f);
#endif
}

}  // namespace
}  // namespace keldra::test
