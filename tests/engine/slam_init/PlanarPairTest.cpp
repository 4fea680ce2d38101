// The planar pair: a homography of a plane decomposes into two motions that explain the plane's
// points equally well, and the estimator's visibility passes may keep the wrong one. On a
// sideways path over a floor a wrong one passes every count and parallax test; the start must
// wait, or take the true motion, never start on a wrong one. Beside OpenCV's decomposition of
// the same homography (OpenCV optional: without it that test skips).

#include "engine/foundation/OXRandGen.h"
#include "engine/geometry/StereoInitializer.h"
#include "engine/slam_init/SlamDescriptorInitializer.h"
#include "tests/engine/slam_init/support/TrailScene.h"

#include <gtest/gtest.h>

#ifdef OVRIX_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#endif

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace keldra {
namespace {

constexpr float kPairDegree = 3.14159265f / 180.0f;
// Camera 1 m above the floor, pitched 30 degrees down.
constexpr float kPitch = 30.0f * kPairDegree;

// A world point (x right, y down, z forward; the floor at y = 1) in the first camera's frame.
test::Point3 seenFromFirst(float x, float y, float z) {
    const float c = std::cos(kPitch);
    const float s = std::sin(kPitch);
    return TooN::makeVector(x, c * y - s * z, s * y + c * z);
}

// `count` points of the floor, 1.5 to 5 m ahead, 2 m to either side.
std::vector<test::Point3> floorPoints(int count, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> side(-2.0f, 2.0f);
    std::uniform_real_distribution<float> ahead(1.5f, 5.0f);
    std::vector<test::Point3> points;
    for (int i = 0; i < count; ++i) {
        const float x = side(random);
        points.push_back(seenFromFirst(x, 1.0f, ahead(random)));
    }
    return points;
}

// The second camera 0.25 m to the right of the first, panned 2 degrees towards the scene.
TooN::SE3<float> sidewaysPan() {
    const TooN::SO3<float> pan(TooN::makeVector(0.0f, -2.0f * kPairDegree, 0.0f));
    return TooN::SE3<float>(pan, -(pan * TooN::makeVector(0.25f, 0.0f, 0.0f)));
}

bool isTruth(const TooN::SE3<float>& found, const TooN::SE3<float>& truth) {
    return test::rotationDistance(found, truth) < 1.0f * kPairDegree &&
           test::directionAngle(found.get_translation(), truth.get_translation()) < 5.0f * kPairDegree;
}

void giveTrails(SlamDescriptorInitializer& initializer, const test::TwoViewTrails& scene) {
    test::giveTwoViewFrames(initializer);
    initializer.result.trails = scene.trails;
}

TEST(PlanarPair, OnASidewaysPathOverAFloorTheStartWaitsOrTakesTheTrueMotion) {
    const TooN::SE3<float> truth = sidewaysPan();
    int wrongYetAccepted = 0;
    for (const unsigned seed : {11u, 12u, 13u, 14u, 15u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        OXRandGen::seed(seed);
        const test::TwoViewTrails scene = test::makeTwoViewTrails(floorPoints(400, seed), truth, 0.5f, 0.05f, seed);
        SlamDescriptorInitializer initializer(1, "", true);
        giveTrails(initializer, scene);

        // The estimator's own choice, by the start's counts and parallax alone.
        const SlamDescriptorInitializer::StereoInitData data = test::stereoDataOf(scene.trails);
        StereoInitializer estimator;
        std::vector<int> mask;
        TooN::SE3<float> chosen;
        ASSERT_TRUE(estimator.calculatePose(data.normalized1, data.normalized2, data.matchDistances, mask, chosen, true,
                                            data.poseConfig));
        ASSERT_EQ(estimator.rankedDecompositions.size(), 8u);
        std::vector<SlamTrail> trails = scene.trails;
        int good = 0;
        float parallax = 0.0f;
        float score = 0.0f;
        initializer.triangulate(chosen, trails, good, parallax, score);
        if (!isTruth(chosen, truth) && initializer.acceptsTwoView(good, parallax, static_cast<int>(trails.size()))) {
            ++wrongYetAccepted;
        }
        // One of the decompositions is the truth.
        EXPECT_TRUE(std::any_of(estimator.rankedDecompositions.begin(), estimator.rankedDecompositions.end(),
                                [&truth](const HomographyHelper& candidate) { return isTruth(candidate.pose, truth); }));

        InitResult homography;
        if (initializer.tryInitHomography(data, homography)) {
            EXPECT_TRUE(isTruth(homography.pose, truth));
        }
        if (initializer.tryInitStereo()) {
            EXPECT_TRUE(isTruth(initializer.result.secondKeyFrame.getCamFromWorld(), truth));
        }
    }
    // The table holds views where the estimator's own choice is wrong and passes every test.
    EXPECT_GE(wrongYetAccepted, 1);
}

TEST(PlanarPair, TheDecompositionsHoldOpenCvsVisibleSolutionsAndTheStartTakesOne) {
#ifndef OVRIX_HAVE_OPENCV
    GTEST_SKIP() << "OpenCV comparison skipped: libopencv-dev is not installed";
#else
    const TooN::SE3<float> truth = sidewaysPan();
    struct Case {
        const char* what;
        std::vector<test::Point3> points;
        std::size_t visible;  // solutions OpenCV keeps
        bool started;         // whether our start takes one
    };
    const Case cases[] = {
        {"the floor alone", floorPoints(400, 31), 1, true},
        {"a tilted plane", test::tiltedPlanePoints(400, 32), 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OXRandGen::seed(33);
        const test::TwoViewTrails scene = test::makeTwoViewTrails(c.points, truth, 0.3f, 0.0f, 34);
        const SlamDescriptorInitializer::StereoInitData data = test::stereoDataOf(scene.trails);
        StereoInitializer estimator;
        std::vector<int> mask;
        TooN::SE3<float> chosen;
        ASSERT_TRUE(estimator.calculatePose(data.normalized1, data.normalized2, data.matchDistances, mask, chosen, true,
                                            data.poseConfig));

        // OpenCV's decomposition of our own homography (in normalised coordinates, K = I), so
        // that only the decompositions are compared.
        cv::Matx33d H;
        for (int r = 0; r < 3; ++r) {
            for (int k = 0; k < 3; ++k) {
                H(r, k) = estimator.normalizedHomography(r, k);
            }
        }
        std::vector<cv::Mat> rotations;
        std::vector<cv::Mat> translations;
        std::vector<cv::Mat> normals;
        ASSERT_EQ(cv::decomposeHomographyMat(cv::Mat(H), cv::Mat(cv::Matx33d::eye()), rotations, translations, normals),
                  4);
        std::vector<cv::Point2f> before;
        std::vector<cv::Point2f> after;
        for (std::size_t i = 0; i < data.normalized1.size(); ++i) {
            before.emplace_back(data.normalized1[i].x, data.normalized1[i].y);
            after.emplace_back(data.normalized2[i].x, data.normalized2[i].y);
        }
        std::vector<int> visible;
        cv::filterHomographyDecompByVisibleRefpoints(rotations, normals, before, after, visible);
        ASSERT_EQ(visible.size(), c.visible);

        // Each solution OpenCV keeps is one of our decompositions, and the motion our start
        // weighs best is one OpenCV keeps (when it does not wait).
        const auto openCvPose = [&](int k) {
            TooN::Matrix<3, 3, float> R;
            TooN::Vector<3, float> t;
            for (int r = 0; r < 3; ++r) {
                for (int j = 0; j < 3; ++j) {
                    R(r, j) = static_cast<float>(rotations[static_cast<std::size_t>(k)].at<double>(r, j));
                }
                t[r] = static_cast<float>(translations[static_cast<std::size_t>(k)].at<double>(r));
            }
            return TooN::SE3<float>(TooN::SO3<float>(R), t);
        };
        const auto same = [](const TooN::SE3<float>& a, const TooN::SE3<float>& b) {
            return test::rotationDistance(a, b) < 1e-3f &&
                   test::directionAngle(a.get_translation(), b.get_translation()) < 0.1f * kPairDegree;
        };
        for (const int k : visible) {
            const TooN::SE3<float> theirs = openCvPose(k);
            EXPECT_TRUE(std::any_of(estimator.rankedDecompositions.begin(), estimator.rankedDecompositions.end(),
                                    [&](const HomographyHelper& ours) { return same(ours.pose, theirs); }));
        }
        SlamDescriptorInitializer initializer(1, "", true);
        giveTrails(initializer, scene);
        InitResult homography;
        const bool started = initializer.tryInitHomography(data, homography);
        EXPECT_EQ(started, c.started);
        if (started) {
            EXPECT_TRUE(std::any_of(visible.begin(), visible.end(),
                                    [&](int k) { return same(homography.pose, openCvPose(k)); }));
            EXPECT_TRUE(isTruth(homography.pose, truth));
        }
    }
#endif
}

}  // namespace
}  // namespace keldra
