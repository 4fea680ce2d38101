// The two-view start's hypotheses beside OpenCV's on the same trails: the fundamental matrix with
// recoverPose on a box, the homography with decomposeHomographyMat on a plane, triangulatePoints
// under the chosen pose, and a baseline too small for either. OpenCV is optional: without it
// these tests skip and say why.

#include "engine/foundation/OXRandGen.h"
#include "engine/slam_init/SlamDescriptorInitializer.h"
#include "tests/engine/slam_init/support/TrailScene.h"

#include <gtest/gtest.h>

#ifdef OVRIX_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#endif

#include <cmath>
#include <vector>

namespace keldra {
namespace {

#ifndef OVRIX_HAVE_OPENCV
// The reason each test prints when it skips because the build has no OpenCV.
constexpr const char* kNoOpenCvForTwoViews = "OpenCV comparison skipped: libopencv-dev is not installed";
#else

// Radians per degree: dividing an angle in radians by it gives degrees, and multiplying a count of
// degrees by it gives radians.
constexpr float kDegree = 3.14159265f / 180.0f;

// Keeps the input order, so any mask OpenCV returns lines up index for index with the points
// passed in.
std::vector<cv::Point2f> cvPixels(const std::vector<Point2d_<float>>& points) {
    std::vector<cv::Point2f> out;
    for (const Point2d_<float>& p : points) {
        out.emplace_back(p.x, p.y);
    }
    return out;
}

// Pinhole intrinsics with a 500-pixel focal length and principal point (320, 240). They are used
// to turn F into the essential matrix and as the camera matrix for recoverPose and
// decomposeHomographyMat.
const cv::Matx33d kVgaK(500, 0, 320, 0, 500, 240, 0, 0, 1);

// Reads R and t with at<double>, so both must be CV_64F, as recoverPose and decomposeHomographyMat
// return them. Each element (r, c) is copied as is into a camera-from-world SE3.
TooN::SE3<float> poseOf(const cv::Mat& R, const cv::Mat& t) {
    TooN::Matrix<3, 3, float> rotation;
    TooN::Vector<3, float> translation;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            rotation(r, c) = static_cast<float>(R.at<double>(r, c));
        }
        translation[r] = static_cast<float>(t.at<double>(r));
    }
    return TooN::SE3<float>(TooN::SO3<float>(rotation), translation);
}

// OpenCV's pose from its RANSAC fundamental matrix and recoverPose; the inlier mask of the
// fundamental matrix.
TooN::SE3<float> openCvFundamentalPose(const SlamDescriptorInitializer::StereoInitData& data, std::vector<uchar>& mask) {
    const std::vector<cv::Point2f> p1 = cvPixels(data.points1);
    const std::vector<cv::Point2f> p2 = cvPixels(data.points2);
    // The RANSAC threshold is sqrt(3.841), about 1.96 pixels, with 0.999 confidence; mask gets one
    // byte per input point, non-zero for an inlier of F.
    const cv::Mat F = cv::findFundamentalMat(p1, p2, cv::FM_RANSAC, std::sqrt(3.841), 0.999, mask);
    // Both views share one K, so E = K^T F K.
    const cv::Mat E = cv::Mat(kVgaK).t() * F * cv::Mat(kVgaK);
    cv::Mat R;
    cv::Mat t;
    // cv::Mat(mask) wraps the vector without copying. The clone keeps recoverPose's rewriting of
    // its mask (points failing the in-front test) out of the fundamental-matrix inlier mask handed
    // back to the caller.
    cv::Mat poseMask = cv::Mat(mask).clone();
    // recoverPose picks the one of E's four decompositions that puts the most points in front of
    // both cameras; its t has unit length.
    cv::recoverPose(E, p1, p2, cv::Mat(kVgaK), R, t, poseMask);
    return poseOf(R, t);
}

// The angle (degrees) at the point between the two camera centres, the second centre C2.
float parallaxAt(const TooN::Vector<3, float>& X, const TooN::Vector<3, float>& C2) {
    // X lies in the first camera's frame, whose centre is the origin, so X itself is the ray from
    // the first centre.
    const TooN::Vector<3, float> toSecond = X - C2;
    // For example, X = (0,0,1) and C2 = (1,0,0) give toSecond = (-1,0,1) and cosine 1/sqrt(2),
    // which is 45 degrees.
    const float cosine = (X * toSecond) / std::sqrt((X * X) * (toSecond * toSecond));
    // Clamping stops rounding just past plus or minus 1 from making acos return NaN.
    return std::acos(std::min(1.0f, std::max(-1.0f, cosine))) / kDegree;
}

// The true second-view pose: a small rotation given as a rotation vector and a translation about
// 0.81 long.
const TooN::SE3<float> kBoxPose(TooN::SO3<float>(TooN::makeVector(0.05f, -0.1f, 0.03f)),
                                TooN::makeVector(-0.8f, 0.05f, 0.1f));

#endif

TEST(TwoViewStartOpenCv, TheFundamentalPoseAgreesWithRecoverPoseAndThePointsWithTriangulatePoints) {
#ifndef OVRIX_HAVE_OPENCV
    GTEST_SKIP() << kNoOpenCvForTwoViews;
#else
    // Seeding both OpenCV's RANSAC and ours makes each run repeatable.
    cv::setRNGSeed(62);
    OXRandGen::seed(63);
    const test::TwoViewTrails scene = test::makeTwoViewTrails(test::twoViewBox(500, 61), kBoxPose, 0.5f, 0.15f, 64);
    SlamDescriptorInitializer initializer(1, "", true);
    test::giveTwoViewFrames(initializer);
    initializer.result.trails = scene.trails;
    const SlamDescriptorInitializer::StereoInitData data = test::stereoDataOf(scene.trails);
    InitResult ours;
    // ASSERT ends the test here if the fundamental hypothesis fails, because the comparisons below
    // need its pose.
    ASSERT_TRUE(initializer.tryInitFundamental(data, ours));

    std::vector<uchar> mask;
    const TooN::SE3<float> theirs = openCvFundamentalPose(data, mask);
    // At this noise the translation's direction of either pipeline scatters by degrees: ours is
    // no farther from the truth than OpenCV's by more than 0.01 rad and 2 degrees.
    EXPECT_LT(test::rotationDistance(ours.pose, kBoxPose), test::rotationDistance(theirs, kBoxPose) + 1e-2f);
    EXPECT_LT(test::directionAngle(ours.pose.get_translation(), kBoxPose.get_translation()),
              test::directionAngle(theirs.get_translation(), kBoxPose.get_translation()) + 2.0f * kDegree);

    // Our good points are OpenCV's inliers, and triangulatePoints under our pose puts them where
    // we do.
    const TooN::Matrix<3, 3, float>& R = ours.pose.get_rotation().get_matrix();
    // The second camera is [R|t] in normalized coordinates and the first is [I|0], so
    // triangulatePoints works on normalized points and needs no K.
    cv::Matx34d second;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            second(r, c) = R(r, c);
        }
        second(r, 3) = ours.pose.get_translation()[r];
    }
    int good = 0;
    int openCvInliers = 0;
    // mask is indexed by trail, so this check holds only while data lists one point per trail in
    // trail order.
    for (std::size_t i = 0; i < ours.trails.size(); ++i) {
        const SlamTrail& trail = ours.trails[i];
        if (!trail.triangulated) {
            continue;
        }
        ++good;
        openCvInliers += mask[i] != 0 ? 1 : 0;
        cv::Mat homogeneous;
        cv::triangulatePoints(cv::Matx34d::eye(), second,
                              cv::Mat(cv::Matx21d(trail.firstNormalized.x, trail.firstNormalized.y)),
                              cv::Mat(cv::Matx21d(trail.currentNormalized.x, trail.currentNormalized.y)), homogeneous);
        const double w = homogeneous.at<double>(3);
        // The tolerance grows with the point's distance from the first camera: a point 5 units
        // away may differ by 5e-4 per coordinate.
        const double size = std::sqrt(trail.point * trail.point);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(trail.point[k], homogeneous.at<double>(k) / w, 1e-4 * size) << i;
        }
    }
    EXPECT_EQ(good, ours.goodPointCount);
    EXPECT_GT(good, 200);
    // Integer arithmetic: with 250 good points, at least 237 must be OpenCV inliers.
    EXPECT_GE(openCvInliers, good * 95 / 100);
#endif
}

TEST(TwoViewStartOpenCv, TheHomographyPoseIsOneOfDecomposeHomographyMatsVisibleSolutions) {
#ifndef OVRIX_HAVE_OPENCV
    GTEST_SKIP() << kNoOpenCvForTwoViews;
#else
    cv::setRNGSeed(65);
    OXRandGen::seed(66);
    const TooN::SE3<float> pose(TooN::SO3<float>(TooN::makeVector(-0.04f, 0.08f, 0.02f)),
                                TooN::makeVector(0.5f, -0.2f, 0.05f));
    const test::TwoViewTrails scene = test::makeTwoViewTrails(test::tiltedPlanePoints(400, 67), pose, 0.5f, 0.15f, 68);
    SlamDescriptorInitializer initializer(1, "", true);
    test::giveTwoViewFrames(initializer);
    initializer.result.trails = scene.trails;
    const SlamDescriptorInitializer::StereoInitData data = test::stereoDataOf(scene.trails);
    InitResult ours;
    ASSERT_TRUE(initializer.tryInitHomography(data, ours));

    const std::vector<cv::Point2f> p1 = cvPixels(data.points1);
    const std::vector<cv::Point2f> p2 = cvPixels(data.points2);
    std::vector<uchar> mask;
    // Same pixel threshold as the fundamental matrix, so both pipelines judge inliers alike.
    const cv::Mat H = cv::findHomography(p1, p2, cv::RANSAC, std::sqrt(3.841), mask);
    std::vector<cv::Mat> rotations;
    std::vector<cv::Mat> translations;
    std::vector<cv::Mat> normals;
    // Returns up to four (R, t, n) solutions; each t is scaled by the plane's distance, so only
    // its direction is compared below.
    const int solutions = cv::decomposeHomographyMat(H, cv::Mat(kVgaK), rotations, translations, normals);
    ASSERT_GT(solutions, 0);
    std::vector<cv::Point2f> u1;
    for (const Point2d_<float>& p : data.normalized1) {
        u1.emplace_back(p.x, p.y);
    }
    std::vector<int> visible;
    // Keeps the indices of solutions whose plane normal puts the first view's normalized points in
    // front, counting only the homography's inliers.
    cv::filterHomographyDecompByVisibleRefpoints(rotations, normals, u1, u1, visible, mask);
    ASSERT_FALSE(visible.empty());
    // Ours is the visible solution nearest to it, and as close to the truth as that one (up to
    // 0.01 rad and 2 degrees of translation direction).
    float nearestRotation = 1e9f;
    TooN::SE3<float> nearest;
    for (const int k : visible) {
        const TooN::SE3<float> theirs = poseOf(rotations[static_cast<std::size_t>(k)], translations[static_cast<std::size_t>(k)]);
        const float rotation = test::rotationDistance(ours.pose, theirs);
        if (rotation < nearestRotation) {
            nearestRotation = rotation;
            nearest = theirs;
        }
    }
    // 2e-2 rad is about 1.15 degrees.
    EXPECT_LT(nearestRotation, 2e-2f);
    EXPECT_LT(test::directionAngle(ours.pose.get_translation(), nearest.get_translation()), 6.0f * kDegree);
    EXPECT_LT(test::rotationDistance(ours.pose, pose), test::rotationDistance(nearest, pose) + 1e-2f);
    EXPECT_LT(test::directionAngle(ours.pose.get_translation(), pose.get_translation()),
              test::directionAngle(nearest.get_translation(), pose.get_translation()) + 2.0f * kDegree);
    // More than 250 of the 400 plane points must be triangulated.
    EXPECT_GT(ours.goodPointCount, 250);
#endif
}

TEST(TwoViewStartOpenCv, BothFindTooSmallABaselineSeenUnderTooSmallAngles) {
#ifndef OVRIX_HAVE_OPENCV
    GTEST_SKIP() << kNoOpenCvForTwoViews;
#else
    cv::setRNGSeed(69);
    OXRandGen::seed(70);
    // Same rotation as the box, but the translation is only 0.01 long against about 0.81, so the
    // rays barely diverge.
    const TooN::SE3<float> nudge(kBoxPose.get_rotation(), TooN::makeVector(-0.01f, 0.0f, 0.0f));
    const test::TwoViewTrails scene = test::makeTwoViewTrails(test::twoViewBox(500, 61), nudge, 0.5f, 0.15f, 71);
    SlamDescriptorInitializer initializer(1, "", true);
    test::giveTwoViewFrames(initializer);
    initializer.result.trails = scene.trails;
    const SlamDescriptorInitializer::StereoInitData data = test::stereoDataOf(scene.trails);
    // The start must refuse, but data is still needed below to rebuild OpenCV's pose on the same
    // points.
    EXPECT_FALSE(initializer.tryInitStereo());

    // Under OpenCV's own pose its inliers' rays meet at less than the start's least mean angle.
    std::vector<uchar> mask;
    const TooN::SE3<float> theirs = openCvFundamentalPose(data, mask);
    // The centre of a camera-from-world pose is -R^T t.
    const TooN::Vector<3, float> C2 = -(theirs.get_rotation().get_matrix().T() * theirs.get_translation());
    double angleSum = 0.0;
    int counted = 0;
    for (std::size_t i = 0; i < scene.trails.size(); ++i) {
        TooN::Vector<3, float> X;
        const SlamTrail& trail = scene.trails[i];
        // Skips OpenCV's outliers, points that fail to triangulate, and points at or behind the
        // first camera, whose angle would mean nothing.
        if (mask[i] == 0 ||
            !initializer.triangulatePoint(theirs, TooN::makeVector(trail.firstNormalized.x, trail.firstNormalized.y),
                                          TooN::makeVector(trail.currentNormalized.x, trail.currentNormalized.y), X) ||
            X[2] <= 0.0f) {
            continue;
        }
        angleSum += parallaxAt(X, C2);
        ++counted;
    }
    ASSERT_GT(counted, 0);
    // parallaxAt returns degrees, so this compares the mean angle in degrees with minParallax.
    EXPECT_LT(angleSum / counted, initializer.minParallax);
#endif
}

}  // namespace
}  // namespace keldra
