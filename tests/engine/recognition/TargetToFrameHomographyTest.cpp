/*
 * Checks the homography targetToFrameHomography builds from a StereoInitializer after
 * calculatePose has succeeded on target-to-frame correspondences. makeCorrespondences makes
 * synthetic matches for each case's pose and zoom. The first test uses exact data and compares the
 * mapped outline with where the test camera sees it. The second adds outliers and noise and
 * compares against OpenCV's findHomography fitted to the points calculatePose kept. OXRandGen is
 * reseeded before each case so every case starts from the same random state.
 */
#include "engine/recognition/TargetToFrameHomography.h"

#include "engine/foundation/OXRandGen.h"
#include "engine/geometry/StereoInitializer.h"
#include "tests/engine/recognition/support/VerificationScene.h"
#include "tests/engine/support/DrawnVector.h"

#include <gtest/gtest.h>

#ifdef OVRIX_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#endif

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace keldra {
namespace {

using test::Vec2;

// Correspondences of a 320 x 240 target seen under `pose` by the test camera at `zoom` times
// its calibrated 640 x 480 size, with `outliers` of them moved 40 to 75 pixels and every other
// one off by up to `noise` pixels.
struct Correspondences {
    std::vector<Vec2> target;
    std::vector<Vec2> frame;
    PoseConfig config;
};

Correspondences makeCorrespondences(const TooN::SE3<float>& pose, float zoom, int outliers, float noise,
                                    unsigned seed) {
    // A fixed seed keeps the points the same on every run; u and v are drawn for each point, and
    // jitter only for points that are not moved.
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> u(0.0f, 320.0f);
    std::uniform_real_distribution<float> v(0.0f, 240.0f);
    std::uniform_real_distribution<float> jitter(-noise, noise);
    Correspondences c;
    c.config.iterations = 300;
    c.config.referenceWidth = 320;
    c.config.referenceHeight = 240;
    // The camera size follows the zoom, so a zoom of 2 gives a 1280 x 960 camera whose frame
    // points are scaled to match.
    c.config.cameraImageWidth = static_cast<int>(640 * zoom);
    c.config.cameraImageHeight = static_cast<int>(480 * zoom);
    c.config.threshold = 2.5;
    c.config.metadata = test::twoViewCameraMetadata();
    for (int i = 0; i < 60; ++i) {
        const Vec2 t = test::drawnVector({u(random), v(random)});
        Vec2 seen = zoom * test::seenAt(pose, t);
        // Shifts run 40, 45, ..., 75 in x through i % 8, with -40 in y, far beyond the 2.5
        // threshold set above.
        if (i < outliers) {
            seen += TooN::makeVector(40.0f + 5.0f * static_cast<float>(i % 8), -40.0f);
        } else {
            seen += test::drawnVector({jitter(random), jitter(random)});
        }
        c.target.push_back(t);
        c.frame.push_back(seen);
    }
    return c;
}

// The four corners of the 320 x 240 target (pixels 0 to 319 by 0 to 239) and its centre, the
// points every homography is checked at.
std::vector<Vec2> outline() {
    return {TooN::makeVector(0.0f, 0.0f), TooN::makeVector(0.0f, 239.0f), TooN::makeVector(319.0f, 239.0f),
            TooN::makeVector(319.0f, 0.0f), TooN::makeVector(160.0f, 120.0f)};
}

struct Case {
    std::string name;
    TooN::SE3<float> pose;
    float zoom;
    int outliers;
    float noise;
};

// Three frontal cases, one of them at twice the camera size, then one case for each pose of
// fourPlanePoses, each with 10 outliers and noise of 0.5.
std::vector<Case> cases() {
    std::vector<Case> all = {{"front", test::verificationPose(), 1.0f, 0, 0.0f},
                             {"front, outliers and noise", test::verificationPose(), 1.0f, 12, 0.5f},
                             {"front, camera of twice the size", test::verificationPose(), 2.0f, 8, 0.3f}};
    int k = 0;
    for (const TooN::SE3<float>& pose : test::fourPlanePoses()) {
        all.push_back({"plane pose " + std::to_string(k++), pose, 1.0f, 10, 0.5f});
    }
    return all;
}

TEST(TargetToFrameHomography, MapsTargetPixelsToFramePixels) {
    // Exact correspondences of every case.
    for (const Case& c : cases()) {
        OXRandGen::seed(3);
        // No outliers and zero noise, so the 0.05 tolerance below covers only float error.
        const Correspondences scene = makeCorrespondences(c.pose, c.zoom, 0, 0.0f, 5);
        StereoInitializer initializer;
        std::vector<int> inliers;
        TooN::SE3<float> pose;
        ASSERT_TRUE(initializer.calculatePose(scene.target, scene.frame, {}, inliers, pose, false, scene.config))
            << c.name;
        const PlanarMatrix H = targetToFrameHomography(initializer);
        for (const Vec2& corner : outline()) {
            Vec2 mapped;
            transformPoint(H, corner, mapped);
            // Scales the camera projection by the zoom, as makeCorrespondences did for the frame
            // points.
            const Vec2 expected = c.zoom * test::seenAt(c.pose, corner);
            EXPECT_NEAR(mapped[0], expected[0], 0.05f) << c.name << " " << corner;
            EXPECT_NEAR(mapped[1], expected[1], 0.05f) << c.name << " " << corner;
        }
    }
}

#ifndef OVRIX_HAVE_OPENCV

TEST(TargetToFrameHomography, OutlineAgreesWithOpenCvOfTheInliers) {
    GTEST_SKIP() << "built without OpenCV (libopencv-dev): comparison skipped";
}

#else

TEST(TargetToFrameHomography, OutlineAgreesWithOpenCvOfTheInliers) {
    for (const Case& c : cases()) {
        OXRandGen::seed(11);
        const Correspondences scene = makeCorrespondences(c.pose, c.zoom, c.outliers, c.noise, 17);
        StereoInitializer initializer;
        std::vector<int> inliers;
        TooN::SE3<float> pose;
        ASSERT_TRUE(initializer.calculatePose(scene.target, scene.frame, {}, inliers, pose, false, scene.config))
            << c.name;
        std::vector<cv::Point2f> theirTarget;
        std::vector<cv::Point2f> theirFrame;
        // inliers holds 1 for each correspondence calculatePose kept; only those are passed to
        // OpenCV.
        for (std::size_t i = 0; i < inliers.size(); ++i) {
            if (inliers[i] == 1) {
                theirTarget.emplace_back(scene.target[i][0], scene.target[i][1]);
                theirFrame.emplace_back(scene.frame[i][0], scene.frame[i][1]);
            }
        }
        // Every moved point must be rejected and every jittered one kept, or the two fits would
        // not see the same points.
        ASSERT_EQ(theirTarget.size(), 60u - static_cast<std::size_t>(c.outliers)) << c.name;
        // Method 0 is OpenCV's plain least-squares fit over all points given, with no robust
        // resampling, so it fits exactly the inlier set.
        const cv::Mat theirs = cv::findHomography(theirTarget, theirFrame, 0);
        ASSERT_FALSE(theirs.empty()) << c.name;

        const PlanarMatrix ours = targetToFrameHomography(initializer);
        std::vector<cv::Point2f> corners;
        for (const Vec2& corner : outline()) {
            corners.emplace_back(corner[0], corner[1]);
        }
        std::vector<cv::Point2f> theirOutline;
        // Maps the outline with OpenCV's matrix, including the perspective divide.
        cv::perspectiveTransform(corners, theirOutline, theirs);
        for (std::size_t i = 0; i < corners.size(); ++i) {
            Vec2 mapped;
            transformPoint(ours, outline()[i], mapped);
            // Looser than the exact test's 0.05, since both fits now see noisy points.
            EXPECT_NEAR(mapped[0], theirOutline[i].x, 0.5f) << c.name << " corner " << i;
            EXPECT_NEAR(mapped[1], theirOutline[i].y, 0.5f) << c.name << " corner " << i;
        }
    }
}

#endif

}  // namespace
}  // namespace keldra
