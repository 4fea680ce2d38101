// The refinement of a verified homography: least squares on every correspondence that supports
// it, one guided matching pass, the pose nearest to it, and the test that the supporting
// correspondences spread over the part of the target in view.
#include "engine/recognition/PlanarPoseRefinement.h"

#include "engine/foundation/Match.h"
#include "engine/foundation/OXRandGen.h"
#include "engine/geometry/StereoInitializer.h"
#include "tests/engine/recognition/support/VerificationScene.h"
#include "tests/engine/support/DrawnVector.h"

#include <gtest/gtest.h>

#ifdef OVRIX_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#endif

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace keldra {
namespace {

using test::Vec2;

// Correspondences of a 320 x 240 target seen under `pose` by the test camera at `zoom` times
// its calibrated 640 x 480 size, with `outliers` of them moved 40 to 75 pixels and every other
// one off by up to `noise` pixels; the frame keypoints' rows are the target's, so a guided pass
// finds them.
struct Correspondences {
    test::VerificationScene scene{32, 23};
    std::vector<Match> matches;
    PoseConfig config;
};

Correspondences makeCorrespondences(const TooN::SE3<float>& pose, float zoom, int outliers, float noise,
                                    unsigned seed, int count = 60) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> u(0.0f, 320.0f);
    std::uniform_real_distribution<float> v(0.0f, 240.0f);
    std::uniform_real_distribution<float> jitter(-noise, noise);
    Correspondences c;
    c.config.iterations = 300;
    c.config.referenceWidth = 320;
    c.config.referenceHeight = 240;
    c.config.cameraImageWidth = static_cast<int>(640 * zoom);
    c.config.cameraImageHeight = static_cast<int>(480 * zoom);
    c.config.threshold = 2.5;
    c.config.metadata = test::twoViewCameraMetadata();
    for (int i = 0; i < count; ++i) {
        const Vec2 t = test::drawnVector({u(random), v(random)});
        Vec2 seen = zoom * test::seenAt(pose, t);
        if (i < outliers) {
            seen += TooN::makeVector(40.0f + 5.0f * static_cast<float>(i % 8), -40.0f);
        } else {
            seen += test::drawnVector({jitter(random), jitter(random)});
        }
        const int k = c.scene.addFrame(c.scene.addTarget(t), seen, 4);
        c.matches.push_back({k, k, 4.0f, 0.1f});
    }
    return c;
}

std::vector<Vec2> targetPixels(const Correspondences& c) {
    std::vector<Vec2> out;
    for (const InterestPoint& p : c.scene.targetKeypoints) {
        out.push_back(p.coordsPixel);
    }
    return out;
}

std::vector<Vec2> framePixels(const Correspondences& c) {
    std::vector<Vec2> out;
    for (const InterestPoint& p : c.scene.frameKeypoints) {
        out.push_back(p.coordsPixel);
    }
    return out;
}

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

// The search's homography and pose for the correspondences, with its inlier flags.
struct Search {
    StereoInitializer initializer;
    std::vector<int> inliers;
    TooN::SE3<float> pose;
};

bool search(const Correspondences& c, Search& s) {
    return s.initializer.calculatePose(targetPixels(c), framePixels(c), {}, s.inliers, s.pose, false, c.config);
}

// Refines the search on the correspondences alone (no descriptors: no guided matches).
bool refineAlone(PlanarPoseRefinement& refinement, const Correspondences& c, Search& s) {
    refinement.setUp(c.config);
    const Layer<unsigned char> none;
    return refinement.refine({}, none, {}, none, targetPixels(c), framePixels(c), s.inliers, TooN::makeVector(0.0f, 0.0f),
                             s.initializer.normalizedHomography, 70.0f, 6.0f, s.pose);
}

TEST(PlanarPoseRefinement, ExactCorrespondencesGiveTheTruePoseAndHomography) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        OXRandGen::seed(3);
        const Correspondences scene = makeCorrespondences(c.pose, c.zoom, 0, 0.0f, 5);
        Search s;
        ASSERT_TRUE(search(scene, s));
        PlanarPoseRefinement refinement;
        ASSERT_TRUE(refineAlone(refinement, scene, s));
        EXPECT_EQ(refinement.inlierCount(), 60);
        const PlanarMatrix H = refinement.targetToFrame();
        for (const Vec2& corner : outline()) {
            Vec2 mapped;
            transformPoint(H, corner, mapped);
            const Vec2 expected = c.zoom * test::seenAt(c.pose, corner);
            EXPECT_NEAR(mapped[0], expected[0], 0.05f) << corner;
            EXPECT_NEAR(mapped[1], expected[1], 0.05f) << corner;
            const Vec2 posed = c.zoom * test::seenAt(s.pose, corner);
            EXPECT_NEAR(posed[0], expected[0], 0.05f) << corner;
            EXPECT_NEAR(posed[1], expected[1], 0.05f) << corner;
        }
    }
}

// Whatever sample the search drew first, the refinement ends at the same homography and pose.
TEST(PlanarPoseRefinement, TheResultDoesNotDependOnTheSearchsSamples) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const Correspondences scene = makeCorrespondences(c.pose, c.zoom, c.outliers, c.noise, 17);
        std::vector<Vec2> first;
        for (std::uint32_t seed = 1; seed <= 6; ++seed) {
            OXRandGen::seed(seed);
            Search s;
            ASSERT_TRUE(search(scene, s));
            PlanarPoseRefinement refinement;
            ASSERT_TRUE(refineAlone(refinement, scene, s));
            EXPECT_EQ(refinement.inlierCount(), 60 - c.outliers) << "seed " << seed;
            for (std::size_t i = 0; i < outline().size(); ++i) {
                const Vec2 seen = test::seenAt(s.pose, outline()[i]);
                if (seed == 1) {
                    first.push_back(seen);
                } else {
                    EXPECT_NEAR(seen[0], first[i][0], 0.01f) << "seed " << seed;
                    EXPECT_NEAR(seen[1], first[i][1], 0.01f) << "seed " << seed;
                }
            }
        }
    }
}

#ifndef OVRIX_HAVE_OPENCV

TEST(PlanarPoseRefinement, HomographyAgreesWithOpenCvOfTheInliers) {
    GTEST_SKIP() << "built without OpenCV (libopencv-dev): comparison skipped";
}

#else

// The least-squares homography of the supporting correspondences is OpenCV's refit of the same
// inliers (its least squares on the reprojection errors).
TEST(PlanarPoseRefinement, HomographyAgreesWithOpenCvOfTheInliers) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        OXRandGen::seed(11);
        const Correspondences scene = makeCorrespondences(c.pose, c.zoom, c.outliers, c.noise, 17);
        Search s;
        ASSERT_TRUE(search(scene, s));
        PlanarPoseRefinement refinement;
        ASSERT_TRUE(refineAlone(refinement, scene, s));
        ASSERT_EQ(refinement.inlierCount(), 60 - c.outliers);
        std::vector<cv::Point2f> theirTarget;
        std::vector<cv::Point2f> theirFrame;
        for (std::size_t i = static_cast<std::size_t>(c.outliers); i < scene.matches.size(); ++i) {
            theirTarget.emplace_back(scene.scene.targetKeypoints[i].coordsPixel[0],
                                     scene.scene.targetKeypoints[i].coordsPixel[1]);
            theirFrame.emplace_back(scene.scene.frameKeypoints[i].coordsPixel[0],
                                    scene.scene.frameKeypoints[i].coordsPixel[1]);
        }
        const cv::Mat theirs = cv::findHomography(theirTarget, theirFrame, 0);
        ASSERT_FALSE(theirs.empty());
        std::vector<cv::Point2f> corners;
        for (const Vec2& corner : outline()) {
            corners.emplace_back(corner[0], corner[1]);
        }
        std::vector<cv::Point2f> theirOutline;
        cv::perspectiveTransform(corners, theirOutline, theirs);
        const PlanarMatrix ours = refinement.targetToFrame();
        for (std::size_t i = 0; i < corners.size(); ++i) {
            Vec2 mapped;
            transformPoint(ours, outline()[i], mapped);
            EXPECT_NEAR(mapped[0], theirOutline[i].x, 0.1f) << "corner " << i;
            EXPECT_NEAR(mapped[1], theirOutline[i].y, 0.1f) << "corner " << i;
        }
    }
}

#endif

// The guided pass finds the target keypoints the search's matches missed where the refined
// homography carries them, and no frame keypoint twice.
TEST(PlanarPoseRefinement, TheGuidedPassMatchesWhatTheSearchMissed) {
    OXRandGen::seed(5);
    Correspondences c = makeCorrespondences(test::verificationPose(), 1.0f, 0, 0.3f, 29, 80);
    // The search saw only the first 20 pairs; distractors lie near some of the others.
    std::vector<Match> seen(c.matches.begin(), c.matches.begin() + 20);
    for (int i = 20; i < 80; i += 7) {
        c.scene.addDistractor(c.scene.frameKeypoints[static_cast<std::size_t>(i)].coordsPixel +
                              TooN::makeVector(3.0f, 0.0f));
    }
    std::vector<Vec2> target;
    std::vector<Vec2> frame;
    for (const Match& m : seen) {
        target.push_back(c.scene.targetKeypoints[static_cast<std::size_t>(m.queryIdx)].coordsPixel);
        frame.push_back(c.scene.frameKeypoints[static_cast<std::size_t>(m.trainIdx)].coordsPixel);
    }
    Search s;
    ASSERT_TRUE(s.initializer.calculatePose(target, frame, {}, s.inliers, s.pose, false, c.config));
    PlanarPoseRefinement refinement;
    refinement.setUp(c.config);
    ASSERT_TRUE(refinement.refine(c.scene.targetKeypoints, c.scene.targetDescriptors(), c.scene.frameKeypoints,
                                  c.scene.frameDescriptors(), seen, s.inliers, TooN::makeVector(0.0f, 0.0f),
                                  s.initializer.normalizedHomography, 70.0f, 6.0f, s.pose));
    EXPECT_EQ(refinement.inlierCount(), 80);
    for (const Vec2& corner : outline()) {
        const Vec2 posed = test::seenAt(s.pose, corner);
        const Vec2 expected = test::seenAt(test::verificationPose(), corner);
        EXPECT_LT(std::hypot(posed[0] - expected[0], posed[1] - expected[1]), 0.3f) << corner;
    }
}

// The supporting points must spread over the part of the target in view: along both of its axes
// and over a fifth of its area; a target wholly outside the frame has no such part.
TEST(PlanarPoseRefinement, SupportMustSpreadOverThePartInView) {
    PoseConfig config;
    config.referenceWidth = 320;
    config.referenceHeight = 240;
    config.cameraImageWidth = 640;
    config.cameraImageHeight = 480;
    config.metadata = test::twoViewCameraMetadata();
    PlanarPoseRefinement refinement;
    refinement.setUp(config);
    // The target at twice its size with its top-left corner at (x, 100): the frame shows its
    // left 640 - x of 640 pixels.
    const auto at = [](float x) {
        PlanarMatrix H = TooN::Zeros;
        H(0, 0) = 2.0f;
        H(0, 2) = x;
        H(1, 1) = 2.0f;
        H(1, 2) = 100.0f;
        H(2, 2) = 1.0f;
        return H;
    };
    const auto grid = [](float x0, float x1, float y0, float y1) {
        std::vector<Vec2> points;
        for (int i = 0; i <= 4; ++i) {
            for (int j = 0; j <= 4; ++j) {
                points.push_back(TooN::makeVector(x0 + (x1 - x0) * i / 4.0f, y0 + (y1 - y0) * j / 4.0f));
            }
        }
        return points;
    };
    const struct {
        const char* name;
        float x;
        std::vector<Vec2> points;
        bool spread;
    } cases[] = {
        {"whole target in view, points all over", 0.0f, grid(10, 310, 10, 230), true},
        {"whole target in view, points in one corner", 0.0f, grid(10, 120, 10, 100), false},
        {"whole target in view, a band across", 0.0f, grid(10, 310, 100, 130), false},
        {"its left quarter in view, points over it", 480.0f, grid(5, 75, 10, 230), true},
        {"its left quarter in view, points in its upper half", 480.0f, grid(5, 75, 10, 100), false},
        {"wholly right of the frame", 700.0f, grid(10, 310, 10, 230), false},
        {"two points", 0.0f, {TooN::makeVector(10.0f, 10.0f), TooN::makeVector(300.0f, 230.0f)}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refinement.spreadOverVisiblePart(c.points, at(c.x), 640, 480), c.spread);
    }
}

TEST(PlanarPoseRefinement, TooFewSupportingOrAPoseThatIsNoPoseRefinesNothing) {
    OXRandGen::seed(3);
    const Correspondences scene = makeCorrespondences(test::verificationPose(), 1.0f, 0, 0.0f, 5);
    Search s;
    ASSERT_TRUE(search(scene, s));
    PlanarPoseRefinement refinement;
    refinement.setUp(scene.config);
    const Layer<unsigned char> none;
    TooN::SE3<float> pose = s.pose;
    EXPECT_FALSE(refinement.refine({}, none, {}, none, targetPixels(scene), framePixels(scene), s.inliers,
                                   TooN::makeVector(0.0f, 0.0f), s.initializer.normalizedHomography, 70.0f, 61.0f,
                                   pose));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    TooN::SE3<float> notAPose(TooN::SO3<float>(), TooN::makeVector(nan, 0.0f, 1.0f));
    EXPECT_FALSE(refinement.refine({}, none, {}, none, targetPixels(scene), framePixels(scene), s.inliers,
                                   TooN::makeVector(0.0f, 0.0f), s.initializer.normalizedHomography, 70.0f, 6.0f,
                                   notAPose));
    EXPECT_TRUE(std::isnan(notAPose.get_translation()[0]));
}

}  // namespace
}  // namespace keldra
