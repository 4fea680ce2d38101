// The generic initializer's new points beside OpenCV's triangulation of the same matches.
// OpenCV is optional: without it this test skips and says why.

#include "engine/slam_init/GenericInitializer.h"
#include "tests/engine/slam_init/support/GenericScene.h"

#include <gtest/gtest.h>

#ifdef OVRIX_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#endif

#include <cmath>
#include <vector>

namespace keldra {
namespace {

TEST(GenericNewPointsOpenCv, ThePointsAreOpenCvsTriangulationOfTheMatches) {
#ifndef OVRIX_HAVE_OPENCV
    // Without OpenCV the test reports a skip instead of passing silently, so a build without it
    // still shows that the comparison never ran.
    GTEST_SKIP() << "OpenCV comparison skipped: libopencv-dev is not installed";
#else
    // Both keyframes turned and moved; the points 3 to 6 in front of the first.
    const TooN::SE3<float> PA(TooN::SO3<float>(TooN::makeVector(0.1f, -0.2f, 0.05f)), TooN::makeVector(0.2f, 0.1f, 0.5f));
    // PB is a relative motion applied after PA, so it still maps world points into B's camera;
    // both cameras are turned and moved, so neither pose is the identity.
    const TooN::SE3<float> PB = TooN::SE3<float>(TooN::SO3<float>(TooN::makeVector(-0.05f, 0.1f, 0.0f)),
                                                 TooN::makeVector(-0.6f, 0.05f, 0.1f)) *
                                PA;
    test::GenericScene scene;
    GenericInitializer initializer(1, "", scene.collection);
    std::uniform_real_distribution<float> side(-1.5f, 1.5f);
    std::uniform_real_distribution<float> depth(3.0f, 6.0f);
    // Pixel noise with a sigma of 0.3 keeps the two rays from meeting exactly, so this compares
    // two least-squares answers rather than an exact intersection.
    std::normal_distribution<float> noise(0.0f, 0.3f);
    std::vector<test::GenericPoint> pointsA;
    std::vector<test::GenericPoint> pointsB;
    const CameraModel_<float> camera = test::vgaCamera();
    // Points that fail to project into either camera are drawn again, so exactly 150 matches reach
    // the initializer whatever the random draws.
    while (pointsA.size() < 150) {
        const float x = side(scene.random);
        const float y = side(scene.random);
        // Each point is drawn in A's camera coordinates, then taken to the world through PA's
        // inverse.
        const test::Point3 world = PA.inverse() * TooN::makeVector(x, y, depth(scene.random));
        TooN::Vector<2, float> a;
        TooN::Vector<2, float> b;
        if (!test::projectTo(camera, PA, world, a) || !test::projectTo(camera, PB, world, b)) {
            continue;
        }
        // Both frames get the same descriptor, so the initializer can pair the two features by
        // descriptor.
        const test::Descriptor descriptor = test::randomDescriptor(scene.random);
        pointsA.push_back({a[0] + noise(scene.random), a[1] + noise(scene.random), descriptor});
        pointsB.push_back({b[0] + noise(scene.random), b[1] + noise(scene.random), descriptor});
    }
    initializer.result.firstKeyFrame = test::genericFrame(pointsA);
    initializer.result.firstKeyFrame.setCamFromWorld(PA);
    KeyFrame frame = test::genericFrame(pointsB);
    frame.setCamFromWorld(PB);
    std::vector<MapPoint> newPoints;
    GenericInitializer::Observations newMeasurements;
    initializer.createNewPoints(frame, newPoints, newMeasurements, false);
    // At least 141 of the 150 matches must become points, which leaves room for the initializer's
    // own rejections.
    ASSERT_GT(newPoints.size(), 140u);

    // T maps B's camera coordinates into A's, so with B as the reference camera [I|0], A's
    // projection matrix is T's rotation and translation.
    const TooN::SE3<float> T = PA * PB.inverse();
    cv::Matx34d second;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            second(r, c) = T.get_rotation().get_matrix()(r, c);
        }
        second(r, 3) = T.get_translation()[r];
    }
    for (std::size_t k = 0; k < newPoints.size(); ++k) {
        // The measurements come in pairs, one pair per new point: 2k is in the frame B and 2k+1 is
        // in the first keyframe A.
        const Measurement& inB = std::get<2>(newMeasurements[2 * k]);
        const Measurement& inA = std::get<2>(newMeasurements[2 * k + 1]);
        // The pixel is normalised with focal length 500 and centre (320, 240); for example, x =
        // 570 gives 0.5.
        const cv::Matx21d u((inB.rootPos[0] - 320.0) / 500.0, (inB.rootPos[1] - 240.0) / 500.0);
        const cv::Matx21d v((inA.rootPos[0] - 320.0) / 500.0, (inA.rootPos[1] - 240.0) / 500.0);
        cv::Mat homogeneous;
        cv::triangulatePoints(cv::Matx34d::eye(), second, cv::Mat(u), cv::Mat(v), homogeneous);
        // OpenCV returns a homogeneous 4-vector; dividing by w gives the point in B's camera
        // coordinates.
        const double w = homogeneous.at<double>(3);
        const test::Point3 inFrame = TooN::makeVector(static_cast<float>(homogeneous.at<double>(0) / w),
                                                      static_cast<float>(homogeneous.at<double>(1) / w),
                                                      static_cast<float>(homogeneous.at<double>(2) / w));
        // The OpenCV point is in B's frame, so PB's inverse takes it to the world, where
        // MapPoint::getWorldPos reports ours.
        const test::Point3 theirs = PB.inverse() * inFrame;
        const test::Point3 ours = newPoints[k].getWorldPos();
        // The tolerance grows with the point's distance from the origin: at distance 5 it is 5e-4
        // per coordinate.
        const float size = std::sqrt(theirs * theirs);
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(ours[c], theirs[c], 1e-4f * size) << k;
        }
    }
#endif
}

}  // namespace
}  // namespace keldra
