#pragma once

#include "engine/image_tracking/TemplateOptimizer.h"
#include "tests/engine/image_tracking/support/KeyFrameScene.h"
#include "tests/engine/support/DrawnVector.h"

#ifdef OVRIX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/video/tracking.hpp>
#endif

#include <array>
#include <cfloat>
#include <cmath>
#include <optional>
#include <random>
#include <vector>

namespace keldra::test {

// Alignments of a target scene's full-size template with its keyframe level from seeded starts
// a given number of level pixels off the truth: by the template optimiser with the patch
// tracker's settings and, where OpenCV is installed, by OpenCV's enhanced-correlation alignment
// of a homography from the same start.

// A start `pixels` level pixels off the truth at the farthest corner: the truth turned about a
// random axis around the target's centre and the centre moved, both by a random share, then
// scaled together to that corner distance.
inline TooN::SE3<float> startPixelsOff(const TargetScene& scene, std::mt19937& random, float pixels) {
    std::normal_distribution<float> normal(0.0f, 1.0f);
    const TooN::Vector<3, float> axis = test::drawnVector({normal(random), normal(random), normal(random)});
    const float angle = kDegree * (0.5f + std::abs(normal(random)));
    const TooN::Vector<3, float> shift = 0.01f * test::drawnVector({normal(random), normal(random), normal(random)});
    const auto at = [&](float share) { return perturbed(scene.truth, axis, share * angle, share * shift); };
    float below = 0.0f;
    float above = 1.0f;
    while (scene.cornerError(at(above)) < pixels) {
        above *= 2.0f;
    }
    for (int i = 0; i < 30; ++i) {
        const float middle = 0.5f * (below + above);
        (scene.cornerError(at(middle)) < pixels ? below : above) = middle;
    }
    return at(above);
}

// `count` starts `pixels` off, the same ones on every call for the same scene and distance.
inline std::vector<TooN::SE3<float>> seededStarts(const TargetScene& scene, float pixels, int count) {
    std::mt19937 random(static_cast<unsigned>(pixels) + 17u);
    std::vector<TooN::SE3<float>> starts;
    for (int k = 0; k < count; ++k) {
        starts.push_back(startPixelsOff(scene, random, pixels));
    }
    return starts;
}

#ifdef OVRIX_HAVE_OPENCV

// OpenCV's alignment of `templ` (only where `mask` is not 0, when it is given) with `frame` from
// the homography `start` (template pixels to frame pixels); nothing when it gives up. Neither
// image is blurred first (a filter size of 1): ours aligns the images as they are.
inline std::optional<PlanarMatrix> alignWithEcc(const Image<unsigned char>& templ, const Image<unsigned char>& frame,
                                                const PlanarMatrix& start, const cv::Mat& mask) {
    const cv::Mat templateMat(templ.height, templ.width, CV_8U, templ.data, static_cast<std::size_t>(templ.stride));
    const cv::Mat frameMat(frame.height, frame.width, CV_8U, frame.data, static_cast<std::size_t>(frame.stride));
    cv::Mat warp(3, 3, CV_32F);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            warp.at<float>(i, j) = start(i, j) / start(2, 2);
        }
    }
    try {
        cv::findTransformECC(templateMat, frameMat, warp, cv::MOTION_HOMOGRAPHY,
                             cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 100, 1e-6), mask, 1);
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

// One start's outcome: each side's farthest corner from the truth (level pixels; OpenCV's the
// largest float when it gives up) and whether ours verified its alignment.
struct SeededRun {
    float ours = FLT_MAX;
    bool verified = false;
    float theirs = FLT_MAX;
};

// Each start aligned by a fresh optimiser (the patch tracker's settings, template level 0) and
// by OpenCV from the same homography.
inline std::vector<SeededRun> alignFromStarts(TargetScene& scene, const std::vector<TooN::SE3<float>>& starts) {
    const CameraModel_<float> camera = levelCamera(scene.keyFrame->cameraModel, scene.level);
    const PlanarMatrix planeFromTemplate = planeFromTemplateOf(kTargetWidth, kTargetHeight);
    const std::array<PlanarPoint, 4> truthCorners = cornersAt(camera, scene.truth, kTargetWidth, kTargetHeight);
    std::vector<SeededRun> runs;
    for (const TooN::SE3<float>& start : starts) {
        SeededRun run;
        TemplateOptimizer optimizer;
        optimizer.initialize(scene.model, start, false);
        optimizer.config = trackerConfig();
        TooN::SE3<float> pose = start;
        run.verified = optimizer.optimize(scene.keyFrame, pose, 0.0f, 0);
        run.ours = farthestApart(cornersAt(camera, pose, kTargetWidth, kTargetHeight), truthCorners);
        const std::optional<PlanarMatrix> found =
            alignWithEcc(optimizer.templateImage.imagePyramid.levels[0], scene.keyFrame.getLevel(scene.level).image,
                         templateToFrame(camera, start, planeFromTemplate), cv::Mat());
        if (found.has_value()) {
            run.theirs = farthestApart(cornersThrough(*found, kTargetWidth, kTargetHeight), truthCorners);
        }
        runs.push_back(run);
    }
    return runs;
}

#endif

}  // namespace keldra::test
