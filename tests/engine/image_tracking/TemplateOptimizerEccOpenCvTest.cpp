// The template optimiser's alignment against OpenCV's enhanced-correlation alignment of a
// homography, where OpenCV is installed (it is optional: the test is skipped without it).
#include "engine/image_tracking/TemplateOptimizer.h"
#include "tests/engine/image_tracking/support/KeyFrameScene.h"
#include "tests/engine/image_tracking/support/Photograph.h"
#include "tests/engine/image_tracking/support/SeededAlignment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

namespace keldra::test {
namespace {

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

// What the alignments from one scene's seeded starts must show besides that ours verifies none
// that stops more than a pixel off the truth at a corner.
struct SeededBars {
    // Ours converges (within half a pixel of the truth at every corner) at least as often as
    // OpenCV, and lands no farther from the truth than OpenCV where both converge.
    bool likeOpenCv = false;
    // Ours verifies every run and stops within a pixel of the truth.
    bool holdsEveryStart = false;
    // Ours converges from at least this many starts.
    int minConverged = 0;
};

// Seeded starts `pixels` off, 24 of them, aligned by ours (the patch tracker's settings, a fresh
// optimiser each) and by OpenCV from the same start.
void expectSeededAlignments(TargetScene& scene, float pixels, const SeededBars& bars) {
    constexpr int kStarts = 24;
    constexpr float kConverged = 0.5f;
    SCOPED_TRACE(testing::Message() << pixels << " pixels off");
    const std::vector<SeededRun> runs = alignFromStarts(scene, seededStarts(scene, pixels, kStarts));
    int oursConverged = 0;
    int theirsConverged = 0;
    for (std::size_t run = 0; run < runs.size(); ++run) {
        SCOPED_TRACE(run);
        const SeededRun& r = runs[run];
        oursConverged += r.ours < kConverged ? 1 : 0;
        theirsConverged += r.theirs < kConverged ? 1 : 0;
        if (bars.likeOpenCv && r.ours < kConverged && r.theirs < kConverged) {
            EXPECT_LE(r.ours, r.theirs);
        }
        EXPECT_FALSE(r.verified && r.ours > 1.0f) << "accepted " << r.ours << " pixels off";
        if (bars.holdsEveryStart) {
            EXPECT_TRUE(r.verified && r.ours <= 1.0f) << r.ours << " pixels off, verified " << r.verified;
        }
    }
    if (bars.likeOpenCv) {
        EXPECT_GE(oursConverged, theirsConverged);
    }
    EXPECT_GE(oursConverged, bars.minConverged);
}

#endif

// The smooth target from starts 4 and 8 pixels off.
TEST(TemplateAlignmentOpenCv, ConvergesFromSeededStartsAtLeastAsOftenAsEnhancedCorrelation) {
#ifndef OVRIX_HAVE_OPENCV
    GTEST_SKIP() << "OpenCV comparison skipped: libopencv-dev is not installed";
#else
    TargetScene scene(tiltedTargetPose());
    for (const float pixels : {4.0f, 8.0f}) {
        expectSeededAlignments(scene, pixels, {true, false, 0});
    }
#endif
}

// A crop of a real photograph from starts 4 pixels off, a frame-to-frame motion a tracker meets
// all the time: the tracker must keep the target from every one of them (verified, within a
// pixel of the truth), and ours must converge from at least three in four. OpenCV converges
// from all of them and often lands nearer the truth; ours stops at a step below 1e-4, at times
// just outside the half pixel, so neither its count nor its error is held to OpenCV's here.
TEST(TemplateAlignmentOpenCv, HoldsAPhotographFromSeededStarts) {
#ifndef OVRIX_HAVE_OPENCV
    GTEST_SKIP() << "OpenCV comparison skipped: libopencv-dev is not installed";
#else
    const Image<unsigned char> target = graffitiTarget();
    if (target.data == nullptr) {
        GTEST_SKIP() << "graf1.png of opencv-doc is not installed";
    }
    TargetScene scene(tiltedTargetPose(), target);
    expectSeededAlignments(scene, 4.0f, {false, true, 18});
#endif
}

}  // namespace
}  // namespace keldra::test
