// The template optimiser's alignment against OpenCV's enhanced-correlation alignment of a
// homography, where OpenCV is installed (it is optional: the test is skipped without it).
#include "engine/image_tracking/TemplateOptimizer.h"
#include "tests/engine/image_tracking/support/KeyFrameScene.h"

#include <gtest/gtest.h>

#ifdef OVRIX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/video/tracking.hpp>
#endif

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace keldra::test {
namespace {

#ifdef OVRIX_HAVE_OPENCV

// OpenCV's alignment of `templ` (only where `mask` is not 0, when it is given) with `frame` from
// the homography `start` (template pixels to frame pixels); nothing when it gives up. Neither
// image is blurred first (a filter size of 1): ours aligns the images as they are.
std::optional<PlanarMatrix> alignWithEcc(const Image<unsigned char>& templ, const Image<unsigned char>& frame,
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

#endif

// Both align the target's full-size template with level 1 of the keyframe from the same start,
// ours with the patch tracker's settings. Where OpenCV aligns, ours lands within a pixel of it
// at the corners, and ours is never farther from the truth. Hard inputs: a target of a tenth of
// the contrast, a start 20 pixels off, and a third of the target behind noise, which ours meets
// as a tracker does: a first run near the truth flags the occluded cells, the next run from the
// start leaves them out, and OpenCV is given the same pixels as its template mask. OpenCV
// gives up on the last two (it reports that its iterations diverge); there ours alone is held to
// the truth.
TEST(TemplateAlignmentOpenCv, AgreesWithEnhancedCorrelationAlignment) {
#ifndef OVRIX_HAVE_OPENCV
    GTEST_SKIP() << "OpenCV comparison skipped: libopencv-dev is not installed";
#else
    const TooN::SE3<float> truth = tiltedTargetPose();
    const auto faint = [](float x, float y) { return 128.0f + 0.1f * (targetPattern(x, y) - 128.0f); };
    struct Case {
        std::string name;
        bool lowTexture;
        float covered;
        TooN::SE3<float> start;
        // Whether OpenCV must align too, so that the two are surely compared.
        bool bothAlign;
    };
    const std::vector<Case> cases = {
        {"smooth texture", false, 0.0f, twelvePixelsOff(truth), true},
        {"low texture", true, 0.0f, twelvePixelsOff(truth), true},
        {"a third covered", false, 1.0f / 3.0f, twelvePixelsOff(truth), false},
        {"large motion", false, 0.0f,
         perturbed(truth, TooN::makeVector(0.3f, 1.0f, -0.2f), 5.0f * kDegree, TooN::makeVector(-0.06f, 0.04f, 0.05f)),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TargetScene scene(truth);
        const CameraModel_<float> camera = levelCamera(scene.keyFrame->cameraModel, 1);
        const PlanarMatrix planeFromTemplate = planeFromTemplateOf(kTargetWidth, kTargetHeight);
        if (c.lowTexture) {
            scene.model->targetImage = patternImage(kTargetWidth, kTargetHeight, faint);
            scene.keyFrame.getLevel(1).image =
                renderSupersampled(camera.cameraWidth, camera.cameraHeight,
                                   templateToFrame(camera, truth, planeFromTemplate), kTargetWidth, kTargetHeight,
                                   faint, 120);
        }
        if (c.covered > 0.0f) {
            scene.keyFrame.getLevel(1).image = scene.coveredOnTheLeft(scene.keyFrame.getLevel(1).image, c.covered);
        }
        const Image<unsigned char>& frame = scene.keyFrame.getLevel(1).image;
        ASSERT_GT(scene.cornerError(c.start), 10.0f);

        TemplateOptimizer optimizer;
        optimizer.initialize(scene.model, c.start, false);
        const Image<unsigned char>& templ = optimizer.templateImage.imagePyramid.levels[0];
        cv::Mat mask;
        if (c.covered > 0.0f) {
            optimizer.config = trackerConfig();
            optimizer.config.initialRadius = 100.0;
            optimizer.config.occlusionThreshold = 0.8f;
            TooN::SE3<float> near = perturbed(truth, TooN::makeVector(0.0f, 1.0f, 0.0f), 0.2f * kDegree,
                                              TooN::makeVector(0.002f, 0.0f, 0.0f));
            ASSERT_TRUE(optimizer.optimize(scene.keyFrame, near, 0.0f, 0));
            ASSERT_GT(optimizer.occludedFraction, 0.25f);
            mask = cv::Mat(templ.height, templ.width, CV_8U);
            for (int y = 0; y < templ.height; ++y) {
                for (int x = 0; x < templ.width; ++x) {
                    mask.at<unsigned char>(y, x) = *optimizer.occlusionMap.ptr(x, y) == 0 ? 255 : 0;
                }
            }
        }
        optimizer.config = trackerConfig();
        TooN::SE3<float> pose = c.start;
        EXPECT_TRUE(optimizer.optimize(scene.keyFrame, pose, 0.0f, 0));
        const std::array<PlanarPoint, 4> truthCorners = cornersAt(camera, truth, kTargetWidth, kTargetHeight);
        const std::array<PlanarPoint, 4> ours = cornersAt(camera, pose, kTargetWidth, kTargetHeight);
        EXPECT_LT(farthestApart(ours, truthCorners), 1.0f);

        const std::optional<PlanarMatrix> found =
            alignWithEcc(templ, frame, templateToFrame(camera, c.start, planeFromTemplate), mask);
        if (c.bothAlign) {
            ASSERT_TRUE(found.has_value());
            EXPECT_LT(farthestApart(ours, cornersThrough(*found, kTargetWidth, kTargetHeight)), 1.0f);
        }
        if (found.has_value()) {
            const float theirError = farthestApart(cornersThrough(*found, kTargetWidth, kTargetHeight), truthCorners);
            EXPECT_LE(farthestApart(ours, truthCorners), std::max(theirError, 0.5f));
        }
    }
#endif
}

#ifdef OVRIX_HAVE_OPENCV

// A start `pixels` level pixels off the truth at the farthest corner: the truth turned about a
// random axis around the target's centre and the centre moved, both by a random share, then
// scaled together to that corner distance.
TooN::SE3<float> startPixelsOff(const TargetScene& scene, std::mt19937& random, float pixels) {
    std::normal_distribution<float> normal(0.0f, 1.0f);
    const TooN::Vector<3, float> axis = TooN::makeVector(normal(random), normal(random), normal(random));
    const float angle = kDegree * (0.5f + std::abs(normal(random)));
    const TooN::Vector<3, float> shift = 0.01f * TooN::makeVector(normal(random), normal(random), normal(random));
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

#endif

// Seeded starts 4 and 8 pixels off, 24 of each, aligned by ours (the patch tracker's settings, a
// fresh optimiser each) and by OpenCV from the same start: ours converges (within half a pixel
// of the truth at every corner) at least as often as OpenCV, lands no farther from the truth
// than OpenCV where both converge, and accepts no alignment that is more than a pixel off.
TEST(TemplateAlignmentOpenCv, ConvergesFromSeededStartsAtLeastAsOftenAsEnhancedCorrelation) {
#ifndef OVRIX_HAVE_OPENCV
    GTEST_SKIP() << "OpenCV comparison skipped: libopencv-dev is not installed";
#else
    constexpr int kStarts = 24;
    constexpr float kConverged = 0.5f;
    TargetScene scene(tiltedTargetPose());
    const CameraModel_<float> camera = levelCamera(scene.keyFrame->cameraModel, 1);
    const PlanarMatrix planeFromTemplate = planeFromTemplateOf(kTargetWidth, kTargetHeight);
    const std::array<PlanarPoint, 4> truthCorners = cornersAt(camera, scene.truth, kTargetWidth, kTargetHeight);
    for (const float pixels : {4.0f, 8.0f}) {
        SCOPED_TRACE(testing::Message() << pixels << " pixels off");
        std::mt19937 random(static_cast<unsigned>(pixels) + 17u);
        int oursConverged = 0;
        int theirsConverged = 0;
        for (int run = 0; run < kStarts; ++run) {
            SCOPED_TRACE(run);
            const TooN::SE3<float> start = startPixelsOff(scene, random, pixels);
            TemplateOptimizer optimizer;
            optimizer.initialize(scene.model, start, false);
            optimizer.config = trackerConfig();
            TooN::SE3<float> pose = start;
            const bool verified = optimizer.optimize(scene.keyFrame, pose, 0.0f, 0);
            const float ours = farthestApart(cornersAt(camera, pose, kTargetWidth, kTargetHeight), truthCorners);
            const std::optional<PlanarMatrix> found =
                alignWithEcc(optimizer.templateImage.imagePyramid.levels[0], scene.keyFrame.getLevel(1).image,
                             templateToFrame(camera, start, planeFromTemplate), cv::Mat());
            const float theirs =
                found.has_value() ? farthestApart(cornersThrough(*found, kTargetWidth, kTargetHeight), truthCorners)
                                  : FLT_MAX;
            oursConverged += ours < kConverged ? 1 : 0;
            theirsConverged += theirs < kConverged ? 1 : 0;
            if (ours < kConverged && theirs < kConverged) {
                EXPECT_LE(ours, theirs);
            }
            EXPECT_FALSE(verified && ours > 1.0f) << "accepted " << ours << " pixels off";
        }
        EXPECT_GE(oursConverged, theirsConverged);
    }
#endif
}

}  // namespace
}  // namespace keldra::test
