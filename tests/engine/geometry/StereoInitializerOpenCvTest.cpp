// The two-view estimates beside OpenCV's on the same correspondences: exact data, outliers, a
// planar scene for the fundamental matrix and a camera that only turned. OpenCV is optional:
// without it these tests skip and say why.
#include "engine/camera/CameraModel.h"
#include "engine/foundation/OXRandGen.h"
#include "engine/geometry/StereoInitializer.h"
#include "tests/engine/geometry/support/TwoViewScene.h"

#include <gtest/gtest.h>

#ifdef OVRIX_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#endif

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace keldra {
namespace {

#ifndef OVRIX_HAVE_OPENCV
// Given to every GTEST_SKIP below so the log says why each test was skipped.
constexpr const char* kNoOpenCv = "OpenCV comparison skipped: libopencv-dev is not installed";
#else

using Matrix3 = StereoInitializer::Matrix3;
using Points = StereoInitializer::Points;

// Keeps the original order, so OpenCV mask positions line up with our indices.
std::vector<cv::Point2f> toCv(const Points& points) {
    std::vector<cv::Point2f> out;
    for (const Point2d_<float>& p : points) {
        out.emplace_back(p.x, p.y);
    }
    return out;
}

// Largest entry difference of two matrices each scaled to unit Frobenius norm, the sign chosen
// to agree: matrices that are equal up to scale differ by 0.
double differenceUpToScale(const Matrix3& ours, const cv::Mat& theirs) {
    // theirs must be a 3 by 3 CV_64F matrix, since it is read with at<double>.
    double oursNorm = 0.0;
    double theirsNorm = 0.0;
    double dot = 0.0;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            oursNorm += static_cast<double>(ours(r, c)) * ours(r, c);
            theirsNorm += theirs.at<double>(r, c) * theirs.at<double>(r, c);
            dot += ours(r, c) * theirs.at<double>(r, c);
        }
    }
    // For example, ours = -2M against theirs = M: the dot product is negative, so theirs is
    // negated after scaling, and both become -M over the norm of M, giving 0.
    const double sign = dot < 0.0 ? -1.0 : 1.0;
    double worst = 0.0;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            worst = std::max(worst, std::fabs(ours(r, c) / std::sqrt(oursNorm) -
                                              sign * theirs.at<double>(r, c) / std::sqrt(theirsNorm)));
        }
    }
    return worst;
}

// No scale or sign freedom here, unlike differenceUpToScale: rotations are compared entry by
// entry.
double rotationDifference(const TooN::SO3<float>& ours, const cv::Mat& theirs) {
    double worst = 0.0;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            worst = std::max(worst, std::fabs(ours.get_matrix()(r, c) - theirs.at<double>(r, c)));
        }
    }
    return worst;
}

// No scale is removed, so a match needs both translations expressed at the same scale.
double translationDifference(const TooN::Vector<3, float>& ours, const cv::Mat& theirs) {
    double worst = 0.0;
    for (int k = 0; k < 3; ++k) {
        worst = std::max(worst, std::fabs(ours[k] - theirs.at<double>(k)));
    }
    return worst;
}

// The plane scene in the estimator's coordinates: reference coordinates and unprojected camera
// points, each correspondence weighted by the camera's diag(fx, fy).
struct NormalizedScene {
    Points first;
    Points second;
    StereoInitializer::WeightingMatrices weights;
};

// Same 640 by 480 camera set up as in normalizedPlane, so the coordinates match what the estimator
// sees.
NormalizedScene normalizedScene(const test::PlaneScene& scene) {
    CameraModel_<float> camera;
    camera.setupCameraWithMetadata(640, 480, scene.config.metadata);
    NormalizedScene out;
    StereoInitializer::normalizePoints(camera, scene.reference, scene.camera, out.first, out.second, out.weights,
                                       scene.config);
    return out;
}

// 12 of 72 correspondences moved 40 to 80 px in the camera image.
void moveEverySixth(test::PlaneScene& scene) {
    // Moves indices 0, 6, up to 66, twelve in all; the scene must have at least 72 points.
    for (int i = 0; i < 72; i += 6) {
        // i % 11 runs through 0 to 10 over these indices, so lengths range from 40 px (i = 0) to
        // 80 px (i = 54); i = 6 gives 64 px.
        const float length = 40.0f + 4.0f * static_cast<float>(i % 11);
        // The angle varies with i, so the outliers point in many directions.
        const float angle = 0.7f * static_cast<float>(i) + 0.3f;
        test::moveInCamera(scene, i, length * std::cos(angle), length * std::sin(angle));
    }
}

#endif

TEST(StereoInitializerOpenCv, LinearFundamentalEqualsTheEightPointMethod) {
#ifndef OVRIX_HAVE_OPENCV
    GTEST_SKIP() << kNoOpenCv;
#else
    // A box seen from two cameras, and a plane whose points leave the epipolar geometry open:
    // there any F through the plane's homography fits, and both must still fit every pair.
    for (const int count : {8, 12, 40}) {
        for (const bool planar : {false, true}) {
            const std::string what = std::to_string(count) + (planar ? " points of a plane" : " points of a box");
            Points first;
            Points second;
            if (planar) {
                const test::PlaneScene scene = test::makePlaneScene(test::fourPlanePoses()[1], count, 3);
                // The plane z = 1 seen from the origin is the reference image scaled.
                for (std::size_t i = 0; i < scene.reference.size(); ++i) {
                    first.push_back(test::projectToPixels(test::planePoint(scene.reference[i])));
                }
                second = scene.camera;
            } else {
                const test::EpipolarScene scene = test::makeEpipolarScene(count, 3);
                first = scene.first;
                second = scene.second;
            }
            Points normalized1;
            Points normalized2;
            // Each returned T maps pixels to the normalized points, so the F found on those points
            // holds for pixels as T2^T F T1.
            const Matrix3 T1 = StereoInitializer::normalizePointsIsotropic(first, normalized1);
            const Matrix3 T2 = StereoInitializer::normalizePointsIsotropic(second, normalized2);
            Matrix3 F;
            ASSERT_TRUE(StereoInitializer::calculateFundamentalInternal(normalized1, normalized2, F, true)) << what;
            const Matrix3 pixelF = T2.T() * F * T1;
            // The eight-point method uses all pairs with no sampling, so it should match our
            // linear solve.
            const cv::Mat cvF = cv::findFundamentalMat(toCv(first), toCv(second), cv::FM_8POINT);
            // Guards against an empty OpenCV result before it is converted to a fixed 3 by 3
            // matrix.
            ASSERT_EQ(cvF.rows, 3) << what;
            const cv::Matx33d cvMatrix = cvF;
            for (std::size_t i = 0; i < first.size(); ++i) {
                EXPECT_LT(test::epipolarDistance(pixelF, first[i], second[i]), 0.05) << what << ", pair " << i;
                EXPECT_LT(test::epipolarDistance(cvMatrix, first[i], second[i]), 0.05) << what << ", pair " << i;
            }
            // A plane does not fix F uniquely, so there only the epipolar fit is checked, not the
            // matrix itself.
            if (!planar) {
                EXPECT_LT(differenceUpToScale(pixelF, cvF), 1e-3) << what;
            }
        }
    }
#endif
}

TEST(StereoInitializerOpenCv, RobustFundamentalFlagsTheSameOutliersAsRansac) {
#ifndef OVRIX_HAVE_OPENCV
    GTEST_SKIP() << kNoOpenCv;
#else
    for (const unsigned seed : {11u, 12u}) {
        test::EpipolarScene scene = test::makeEpipolarScene(72, seed);
        // Moves pairs 3, 9, up to 69, twelve in all: those with i % 4 of 1 move 25 px (for example
        // 9), the rest move -40 px (for example 3).
        for (int i = 3; i < 72; i += 6) {
            test::moveAcrossEpipolarLine(scene, i, i % 4 == 1 ? 25.0 : -40.0);
        }
        OXRandGen::seed(seed);
        StereoInitializer initializer;
        PoseConfig config;
        config.iterations = 200;
        Matrix3 F;
        std::vector<bool> inliers;
        // Every pair gets the weight pair (1, 1), and the filled inlier flags are compared with
        // OpenCV's mask pair by pair.
        ASSERT_TRUE(initializer.calculateFundamentalMatrixWithNormedPoints(
            scene.first, scene.second, std::vector<std::pair<float, float>>(72, {1.0f, 1.0f}), F, config, inliers));

        // Our squared distance is held against the threshold 5 itself: a distance of sqrt(5) px.
        cv::setRNGSeed(static_cast<int>(seed));
        std::vector<unsigned char> mask;
        const cv::Mat cvF = cv::findFundamentalMat(toCv(scene.first), toCv(scene.second), cv::FM_RANSAC,
                                                   std::sqrt(5.0), 0.999, mask);
        ASSERT_EQ(mask.size(), 72u);
        for (std::size_t i = 0; i < 72; ++i) {
            EXPECT_EQ(inliers[i], mask[i] != 0) << "seed " << seed << ", pair " << i;
        }
        // A looser tolerance than the linear test's 1e-3, since here each side fits the matrix
        // from its own inlier set.
        EXPECT_LT(differenceUpToScale(F, cvF), 2e-2) << "seed " << seed;
    }
#endif
}

TEST(StereoInitializerOpenCv, HomographyEqualsOpenCvsUpToScale) {
#ifndef OVRIX_HAVE_OPENCV
    GTEST_SKIP() << kNoOpenCv;
#else
    // Exact correspondences of a plane, seen after a motion and after a turn alone.
    std::vector<TooN::SE3<float>> poses = test::fourPlanePoses();
    // A fifth pose that only turns, with zero translation.
    poses.emplace_back(TooN::SO3<float>(TooN::makeVector(0.1f, -0.15f, 0.3f)), TooN::makeVector(0.0f, 0.0f, 0.0f));
    int poseIndex = 0;
    for (const TooN::SE3<float>& pose : poses) {
        const NormalizedScene scene = normalizedScene(test::makePlaneScene(pose, 30, 40u + poseIndex));
        for (const std::size_t count : {std::size_t{4}, std::size_t{30}}) {
            const std::string what = "pose " + std::to_string(poseIndex) + ", " + std::to_string(count) + " pairs";
            // The first four pairs are the fewest for a homography; thirty are all of them.
            const Points first(scene.first.begin(), scene.first.begin() + static_cast<std::ptrdiff_t>(count));
            const Points second(scene.second.begin(), scene.second.begin() + static_cast<std::ptrdiff_t>(count));
            Matrix3 H;
            ASSERT_TRUE(StereoInitializer::calculatePoseSVD(first, second, H)) << what;
            // Method 0 is OpenCV's plain least-squares fit over all the points, with no robust
            // stage.
            const cv::Mat cvH = cv::findHomography(toCv(first), toCv(second), 0);
            ASSERT_EQ(cvH.rows, 3) << what;
            EXPECT_LT(differenceUpToScale(H, cvH), 1e-4) << what;
        }
        ++poseIndex;
    }
#endif
}

TEST(StereoInitializerOpenCv, RobustHomographyFindsRansacsInliers) {
#ifndef OVRIX_HAVE_OPENCV
    GTEST_SKIP() << kNoOpenCv;
#else
    int poseIndex = 0;
    for (const TooN::SE3<float>& pose : test::fourPlanePoses()) {
        test::PlaneScene plane = test::makePlaneScene(pose, 72, 50u + poseIndex);
        moveEverySixth(plane);
        const NormalizedScene scene = normalizedScene(plane);
        for (const bool prosac : {false, true}) {
            const std::string what = "pose " + std::to_string(poseIndex) + (prosac ? ", PROSAC" : ", random samples");
            StereoInitializer initializer;
            initializer.config.iterations = 100;
            initializer.config.useProsac = prosac;
            initializer.thresholdSquared = 25.0;
            std::vector<float> scores(72);
            for (std::size_t i = 0; i < 72; ++i) {
                // 29 and 72 share no factor, so the scores are a permutation of 0 to 71, with no
                // ties.
                scores[i] = static_cast<float>((i * 29) % 72);
            }
            OXRandGen::seed(60u + poseIndex);
            std::vector<int> inliers;
            Matrix3 H;
            ASSERT_TRUE(initializer.calcHomographyIntern(scene.first, scene.second, scores, scene.weights, inliers, H))
                << what;

            // Our tolerance is 25 px of transfer error, OpenCV's in the units of the points.
            cv::setRNGSeed(60 + poseIndex);
            std::vector<unsigned char> mask;
            // The 25 px tolerance is divided by the focal length to express it in normalized
            // units; 2000 is OpenCV's iteration limit, and 0.999 its confidence.
            const cv::Mat cvH = cv::findHomography(toCv(scene.first), toCv(scene.second), cv::RANSAC,
                                                   25.0 / test::kTwoViewFocal, mask, 2000, 0.999);
            ASSERT_EQ(cvH.rows, 3) << what;
            std::vector<int> cvInliers;
            // cvInliers is built in ascending order, so the exact comparison below also requires
            // our inliers in ascending order.
            for (std::size_t i = 0; i < mask.size(); ++i) {
                if (mask[i] != 0) {
                    cvInliers.push_back(static_cast<int>(i));
                }
            }
            EXPECT_EQ(inliers, cvInliers) << what;
            EXPECT_LT(differenceUpToScale(H, cvH), 1e-4) << what;
        }
        ++poseIndex;
    }
#endif
}

TEST(StereoInitializerOpenCv, ChosenPoseIsAmongOpenCvsDecompositions) {
#ifndef OVRIX_HAVE_OPENCV
    GTEST_SKIP() << kNoOpenCv;
#else
    int poseIndex = 0;
    for (const TooN::SE3<float>& truth : test::fourPlanePoses()) {
        test::PlaneScene plane = test::makePlaneScene(truth, 72, 70u + poseIndex);
        for (const bool outliers : {false, true}) {
            const std::string what = "pose " + std::to_string(poseIndex) + (outliers ? ", outliers" : ", exact");
            if (outliers) {
                // plane is changed in place, so the exact case runs first and the outlier case
                // moves each sixth pair once.
                moveEverySixth(plane);
            }
            OXRandGen::seed(80u + poseIndex);
            StereoInitializer initializer;
            std::vector<int> mask;
            TooN::SE3<float> pose;
            ASSERT_TRUE(initializer.calculatePose(plane.reference, plane.camera, {}, mask, pose, false, plane.config))
                << what;

            // The points are already normalized, so the homography is decomposed with an identity
            // camera matrix.
            cv::Mat H(3, 3, CV_64F);
            for (int r = 0; r < 3; ++r) {
                for (int c = 0; c < 3; ++c) {
                    H.at<double>(r, c) = initializer.normalizedHomography(r, c);
                }
            }
            std::vector<cv::Mat> rotations;
            std::vector<cv::Mat> translations;
            std::vector<cv::Mat> normals;
            cv::decomposeHomographyMat(H, cv::Mat::eye(3, 3, CV_64F), rotations, translations, normals);
            ASSERT_FALSE(rotations.empty()) << what;
            double closest = std::numeric_limits<double>::max();
            for (std::size_t k = 0; k < rotations.size(); ++k) {
                // A solution counts as close only if both its rotation and its translation are
                // close; our pose must be within 1e-4 of at least one OpenCV solution.
                closest = std::min(closest, std::max(rotationDifference(pose.get_rotation(), rotations[k]),
                                                     translationDifference(pose.get_translation(), translations[k])));
            }
            EXPECT_LT(closest, 1e-4) << what;

            // Each of OpenCV's solutions is one of our eight candidates.
            std::vector<HomographyHelper> candidates;
            StereoInitializer::decomposeHomography(initializer.normalizedHomography, candidates);
            // decomposeHomography must always give eight candidates for these poses.
            ASSERT_EQ(candidates.size(), 8u) << what;
            for (std::size_t k = 0; k < rotations.size(); ++k) {
                double nearest = std::numeric_limits<double>::max();
                for (const HomographyHelper& candidate : candidates) {
                    nearest = std::min(nearest,
                                       std::max(rotationDifference(candidate.pose.get_rotation(), rotations[k]),
                                                translationDifference(candidate.pose.get_translation(),
                                                                      translations[k])));
                }
                EXPECT_LT(nearest, 1e-4) << what << ", OpenCV solution " << k;
            }
        }
        ++poseIndex;
    }
#endif
}

TEST(StereoInitializerOpenCv, ACameraThatOnlyTurnedGivesNoTranslation) {
#ifndef OVRIX_HAVE_OPENCV
    GTEST_SKIP() << kNoOpenCv;
#else
    const TooN::SO3<float> turn(TooN::makeVector(0.1f, -0.15f, 0.3f));
    const Matrix3 R = turn.get_matrix();
    cv::Mat H(3, 3, CV_64F);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            // A pure rotation, seen through an identity camera matrix, has the rotation itself as
            // its homography.
            H.at<double>(r, c) = R(r, c);
        }
    }
    std::vector<cv::Mat> rotations;
    std::vector<cv::Mat> translations;
    std::vector<cv::Mat> normals;
    cv::decomposeHomographyMat(H, cv::Mat::eye(3, 3, CV_64F), rotations, translations, normals);
    std::vector<HomographyHelper> candidates;
    StereoInitializer::decomposeHomography(R, candidates);
    ASSERT_FALSE(rotations.empty());
    ASSERT_FALSE(candidates.empty());
    for (std::size_t k = 0; k < rotations.size(); ++k) {
        EXPECT_LT(rotationDifference(turn, rotations[k]), 1e-5) << "OpenCV solution " << k;
        // Every OpenCV solution must be this turn with zero translation.
        EXPECT_LT(cv::norm(translations[k]), 1e-5) << "OpenCV solution " << k;
    }
    // In single precision a rotation's singular values are equal only up to rounding: ours are
    // eight candidates, of which those of the plane in front are the turn without translation.
    double nearest = std::numeric_limits<double>::max();
    for (const HomographyHelper& candidate : candidates) {
        // Only OpenCV's first solution is compared here, since the loop above already showed they
        // are all the same turn.
        nearest = std::min(nearest, std::max(rotationDifference(candidate.pose.get_rotation(), rotations[0]),
                                             translationDifference(candidate.pose.get_translation(), translations[0])));
    }
    EXPECT_LT(nearest, 1e-5);

    // Pixels of a plane seen before and after the turn.
    test::PlaneScene plane =
        test::makePlaneScene(TooN::SE3<float>(turn, TooN::makeVector(0.0f, 0.0f, 0.0f)), 72, 90);
    OXRandGen::seed(91);
    StereoInitializer initializer;
    std::vector<int> mask;
    TooN::SE3<float> pose;
    // The full pipeline on pixels of a plane seen before and after the turn, with no scores.
    ASSERT_TRUE(initializer.calculatePose(plane.reference, plane.camera, {}, mask, pose, false, plane.config));
    EXPECT_LT(rotationDifference(pose.get_rotation(), rotations[0]), 1e-4);
    EXPECT_LT(TooN::norm(pose.get_translation()), 1e-4f);
    // Every one of the 72 correspondences must be marked with a 1 in the mask.
    EXPECT_EQ(mask, std::vector<int>(72, 1));
#endif
}

}  // namespace
}  // namespace keldra
