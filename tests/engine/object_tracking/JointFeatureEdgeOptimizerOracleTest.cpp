// The joint optimiser's feature-only runs against Ceres Solver (the same robust cost) and against
// OpenCV's iterative PnP (plain squares, noisy points). Both libraries are optional
// (OVRIX_HAVE_CERES, OVRIX_HAVE_OPENCV); without one its comparison is skipped with a message.
#include "engine/map/MapPoint.h"
#include "engine/map/SDTrackingPoint.h"
#include "engine/object_tracking/GradientMatchImage.h"
#include "engine/object_tracking/JointFeatureEdgeOptimizer.h"
#include "engine/object_tracking/OptimizerPose.h"
#include "tests/engine/object_tracking/support/EdgeModelScene.h"

#include <TooN/so3.h>
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <random>
#include <vector>

#if defined(OVRIX_HAVE_CERES)
#include "tests/engine/support/CeresReprojection.h"
#include "tests/engine/support/DrawnVector.h"

#include <ceres/ceres.h>
#endif
#if defined(OVRIX_HAVE_OPENCV)
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#endif

namespace keldra {
namespace {

using FeaturePoints = std::vector<std::shared_ptr<SDTrackingPoint>>;

// The pose the points are projected under; kOracleStart is a nearby pose that both our optimiser
// and the library start from.
const TooN::SE3<float> kOracleTruth(TooN::SO3<float>(TooN::makeVector(0.1f, -0.15f, 0.05f)),
                                    TooN::makeVector(0.05f, -0.02f, 2.5f));
const TooN::SE3<float> kOracleStart(TooN::SO3<float>(TooN::makeVector(0.11f, -0.13f, 0.06f)),
                                    TooN::makeVector(0.08f, -0.04f, 2.45f));

// 60 points in a 1-unit cube, found at their projections under kOracleTruth plus Gaussian noise.
FeaturePoints noisyPoints(float noise) {
    // Fixed seed, so each comparison sees the same 60 points and the same noise.
    std::mt19937 random(31);
    std::uniform_real_distribution<float> unit(-0.5f, 0.5f);
    std::normal_distribution<float> pixelNoise(0.0f, noise);
    FeaturePoints points;
    for (int i = 0; i < 60; ++i) {
        auto point = std::make_shared<SDTrackingPoint>(MapPoint());
        point->worldPos = test::drawnVector({unit(random), unit(random), unit(random)});
        // Camera coordinates under the true pose: depth about 2.5, give or take the cube's
        // half-diagonal.
        const TooN::Vector<3, float> xc = kOracleTruth * point->worldPos;
        // Projected with f = 500 and centre (320, 240), the intrinsics the OpenCV test hands to
        // solvePnP.
        point->pixFound = test::drawnVector({500.0f * xc[0] / xc[2] + 320.0f + pixelNoise(random),
                                           500.0f * xc[1] / xc[2] + 240.0f + pixelNoise(random)});
        point->found = true;
        points.push_back(point);
    }
    return points;
}

// Feature points alone, at a fixed scale (start = end) or adaptive ones.
TooN::SE3<float> ourPose(const FeaturePoints& points, bool fixedScale, float scale, EstimatorType type) {
    JointFeatureEdgeOptimizer optimizer;
    const GradientMatchImage image({{640, 480}});
    optimizer.initialize(test::edgeCamera(), kOracleStart);
    optimizer.setCurrentFrame(points, image, {}, test::edgeCamera());
    JointFeatureEdgeOptimizer::OptimizerOptions options;
    options.featureEstimator = type;
    options.featureSigmaFactor = 1.0f;
    // Equal start and end keep the scale fixed for the whole run.
    options.featureSigmaStart = options.featureSigmaEnd = scale;
    options.edgeSigmaStart = options.edgeSigmaEnd = scale;
    options.useSigmaSchedule = fixedScale;
    // With zero schedule steps the scale is the end value from the first pass, as the schedule
    // cases in the optimiser tests show.
    options.sigmaScheduleSteps = 0;
    options.maxIterations = 50;
    options.scaleJacobians = true;
    options.checkValidity = false;
    options.maxRejectedSteps = 5;
    options.minPoints = 16;
    TooN::SE3<float> pose = kOracleStart;
    // A failed run is reported, but its pose is still returned for comparison.
    EXPECT_TRUE(optimizer.optimize(pose, options));
    return pose;
}

void expectSamePose(const TooN::SE3<float>& ours, const TooN::SE3<float>& theirs, float tolerance) {
    // Entries 0 to 2 are read as translation and 3 to 5 as rotation when the Ceres and OpenCV
    // results are turned back into poses.
    const TooN::Vector<6, float> a = poseVectorOf(ours);
    const TooN::Vector<6, float> b = poseVectorOf(theirs);
    for (int k = 0; k < 6; ++k) {
        EXPECT_NEAR(a[k], b[k], tolerance) << k;
    }
}

#if defined(OVRIX_HAVE_CERES)

TEST(JointFeatureEdgeOptimizerOracle, SameRobustMinimumAsCeres) {
    // A tenth of the points 40 px off: the Tukey loss at a scale of 6 px sets them aside.
    FeaturePoints points = noisyPoints(0.5f);
    // Indices 0, 10, ..., 50: six of the 60 points moved by (40, -30), 50 px.
    for (std::size_t i = 0; i < points.size(); i += 10) {
        points[i]->pixFound += TooN::makeVector(40.0f, -30.0f);
    }
    const TooN::SE3<float> ours = ourPose(points, true, 6.0f, EstimatorType::Tukey);

    // Six doubles seeded from the same start as ours.
    std::array<double, 6> pose{};
    const TooN::Vector<6, float> start = poseVectorOf(kOracleStart);
    for (int k = 0; k < 6; ++k) {
        pose[static_cast<std::size_t>(k)] = start[k];
    }
    // Sized up front, so the addresses handed to Ceres stay put while blocks are added.
    std::vector<std::array<double, 3>> worlds(points.size());
    ceres::Problem problem;
    for (std::size_t i = 0; i < points.size(); ++i) {
        for (int k = 0; k < 3; ++k) {
            worlds[i][static_cast<std::size_t>(k)] = points[i]->worldPos[k];
        }
        // Two residuals per point, a six-entry pose block and a three-entry point block, under a
        // Tukey loss with the same scale 6.
        problem.AddResidualBlock(new ceres::AutoDiffCostFunction<test::CeresReprojection, 2, 6, 3>(
                                     new test::CeresReprojection{points[i]->pixFound[0], points[i]->pixFound[1]}),
                                 new ceres::TukeyLoss(6.0), pose.data(), worlds[i].data());
        // Point blocks are held fixed, so only the pose moves.
        problem.SetParameterBlockConstant(worlds[i].data());
    }
    ceres::Solver::Summary summary;
    ceres::Solve(test::convergedCeresOptions(ceres::DENSE_QR), &problem, &summary);
    ASSERT_TRUE(summary.IsSolutionUsable()) << summary.BriefReport();
    // Rotation from entries 3 to 5, translation from 0 to 2, the layout poseVectorOf gave the
    // start.
    const TooN::SE3<float> theirs(
        TooN::SO3<float>(TooN::makeVector(static_cast<float>(pose[3]), static_cast<float>(pose[4]),
                                          static_cast<float>(pose[5]))),
        TooN::makeVector(static_cast<float>(pose[0]), static_cast<float>(pose[1]), static_cast<float>(pose[2])));
    expectSamePose(ours, theirs, 1e-4f);
}

#else

TEST(JointFeatureEdgeOptimizerOracle, SameRobustMinimumAsCeres) {
    GTEST_SKIP() << "Ceres comparison skipped: libceres-dev is not installed";
}

#endif

#if defined(OVRIX_HAVE_OPENCV)

TEST(JointFeatureEdgeOptimizerOracle, SamePoseAsOpenCvPnP) {
    // The same 0.5 px noise, without outliers.
    const FeaturePoints points = noisyPoints(0.5f);
    // A scale far above the errors: plain least squares, as OpenCV's iterative PnP.
    const TooN::SE3<float> ours = ourPose(points, true, 1e4f, EstimatorType::Tukey);

    std::vector<cv::Point3f> objectPoints;
    std::vector<cv::Point2f> imagePoints;
    for (const auto& point : points) {
        objectPoints.emplace_back(point->worldPos[0], point->worldPos[1], point->worldPos[2]);
        imagePoints.emplace_back(point->pixFound[0], point->pixFound[1]);
    }
    // The intrinsics noisyPoints projects with; cv::noArray gives no distortion.
    const cv::Mat intrinsics = (cv::Mat_<double>(3, 3) << 500, 0, 320, 0, 500, 240, 0, 0, 1);
    const TooN::Vector<6, float> start = poseVectorOf(kOracleStart);
    // Both vectors are seeded from kOracleStart, and the true argument below makes solvePnP start
    // from them.
    cv::Mat rvec = (cv::Mat_<double>(3, 1) << start[3], start[4], start[5]);
    cv::Mat tvec = (cv::Mat_<double>(3, 1) << start[0], start[1], start[2]);
    ASSERT_TRUE(cv::solvePnP(objectPoints, imagePoints, intrinsics, cv::noArray(), rvec, tvec, true,
                             cv::SOLVEPNP_ITERATIVE));
    const TooN::SE3<float> theirs(
        TooN::SO3<float>(TooN::makeVector(static_cast<float>(rvec.at<double>(0)), static_cast<float>(rvec.at<double>(1)),
                                          static_cast<float>(rvec.at<double>(2)))),
        TooN::makeVector(static_cast<float>(tvec.at<double>(0)), static_cast<float>(tvec.at<double>(1)),
                         static_cast<float>(tvec.at<double>(2))));
    // Looser than the Ceres comparison: 1e-3.
    expectSamePose(ours, theirs, 1e-3f);
}

#else

TEST(JointFeatureEdgeOptimizerOracle, SamePoseAsOpenCvPnP) {
    GTEST_SKIP() << "OpenCV comparison skipped: OpenCV is not installed";
}

#endif

}  // namespace
}  // namespace keldra
