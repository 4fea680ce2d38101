// Per-iteration work of the object tracker's pose optimisation terms, each reporting heap
// allocations per iteration ("allocs/iter", 0 once warm):
// - the edge term's evaluation (residuals, Jacobian rows, errors), scale estimate and robust
//   cost of 400 selected points;
// - the edge term's state update with a rematch of 400 points on a 640 x 480 gradient image;
// - the pose-inertia term's history update, state update, evaluation and cost;
// - a whole run of the joint optimiser over 300 feature and 400 edge points with the object
//   tracker's coarse and fine option sets, alone and beside OpenCV's solvePnPRefineLM and Ceres
//   refining the same start from the same feature points (they have no edge term).
#include "bench/support/Comparison.h"
#include "engine/camera/CameraModel.h"
#include "engine/object_tracking/EdgeTerms.h"
#include "engine/map/MapPoint.h"
#include "engine/map/SDTrackingPoint.h"
#include "engine/object_tracking/GradientMatchImage.h"
#include "engine/object_tracking/JointFeatureEdgeOptimizer.h"
#include "engine/object_tracking/PoseInertiaTerm.h"
#include "engine/tracking_point/EdgeTrackingPoint.h"
#include "tests/engine/support/DrawnVector.h"

#include <TooN/so3.h>
#include <benchmark/benchmark.h>

#ifdef OVRIX_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#endif
#ifdef OVRIX_HAVE_CERES
#include <ceres/ceres.h>
#include <ceres/rotation.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int kEdgeTermPoints = 400;

keldra::CameraModel_<float> termCamera() {
    keldra::CameraModel_<float> camera;
    camera.setupCameraWithParams(640, 480, {500.0f, 500.0f, 320.0f, 240.0f}, keldra::DistortionMode::None);
    return camera;
}

const TooN::SE3<float> kTermPose(TooN::SO3<float>(TooN::makeVector(0.1f, -0.2f, 0.05f)),
                                 TooN::makeVector(0.0f, 0.0f, 2.0f));

// 400 points scattered in front of the camera with short random lines, and a 640 x 480 level whose edge
// pixels lie at most a pixel beside each projection's nearest pixel (about 0.75 px squared along
// the normal, well inside the fine pass's inlier cost bound of 0.25 x 3^2), with the projected
// line's normal as gradient: every point is matched.
struct EdgeTermScene {
    EdgeTermScene() : image({{640, 480}, {320, 240}}) {
        const keldra::CameraModel_<float> camera = termCamera();
        std::mt19937 random(13);
        std::uniform_real_distribution<float> unit(-0.4f, 0.4f);
        std::uniform_int_distribution<int> offset(-1, 1);
        keldra::GradientMatchImage::LevelData& level = image.levels[0];
        while (static_cast<int>(points.size()) < kEdgeTermPoints) {
            auto point = std::make_shared<keldra::EdgeTrackingPoint>();
            point->worldPos = keldra::test::drawnVector({unit(random), unit(random), unit(random)});
            point->worldLineDirection = keldra::test::drawnVector({unit(random), unit(random), unit(random)}) * 0.2f;
            if (!point->projectPoint(kTermPose, camera) || !point->isVisible) {
                continue;
            }
            const int x = static_cast<int>(std::lround(point->pixProjected[0])) + offset(random);
            const int y = static_cast<int>(std::lround(point->pixProjected[1])) + offset(random);
            if (x < 40 || y < 40 || x >= 600 || y >= 440) {
                continue;
            }
            *level.strength.ptr(x, y) = 120.0f;
            *level.gradientX.ptr(x, y) = point->projectedNormal[0];
            *level.gradientY.ptr(x, y) = point->projectedNormal[1];
            keldra::GradientMatchImage::LevelData& half = image.levels[1];
            *half.strength.ptr(x / 2, y / 2) = 120.0f;
            *half.gradientX.ptr(x / 2, y / 2) = point->projectedNormal[0];
            *half.gradientY.ptr(x / 2, y / 2) = point->projectedNormal[1];
            points.push_back(point);
        }
        terms.initialize(camera, kTermPose);
        terms.setCurrentFrame(image, points);
    }

    keldra::GradientMatchImage image;
    keldra::EdgeTerms::PointList points;
    keldra::EdgeTerms terms;
};

void BM_EdgeTermEvaluation(benchmark::State& state) {
    EdgeTermScene scene;
    const keldra::EdgeStateOptions rematch(true, 0, 30.0f, 480.0f, 2.0f, 400.0f);
    scene.terms.updateState(kTermPose, &rematch);
    const auto n = static_cast<std::size_t>(scene.terms.getNumberOfSelectedPoints());
    std::vector<float> residuals(3 * n);
    std::vector<TooN::Vector<6, float>> rows(3 * n);
    std::vector<float> errors(n);
    std::vector<float> weights(3 * n);
    float cost = 0.0f;
    ovrix::bench::runTimed(state, "edge term evaluation", ovrix::bench::Side::Ours, [&] {
        scene.terms.evaluateResidualsAndJacobians(residuals, rows, errors);
        const float sigma = scene.terms.calculateSigma(keldra::EstimatorType::Tukey, 1.0f, errors);
        cost = scene.terms.calculateCostAndWeight(keldra::EstimatorType::Tukey, residuals, sigma * sigma, weights);
        benchmark::DoNotOptimize(cost);
    });
    state.counters["selected"] = static_cast<double>(n);
    state.counters["cost"] = cost;
}
BENCHMARK(BM_EdgeTermEvaluation)->Unit(benchmark::kMicrosecond);

void BM_EdgeTermRematch(benchmark::State& state) {
    EdgeTermScene scene;
    const keldra::EdgeStateOptions rematch(true, 0, 30.0f, 480.0f, 2.0f, 400.0f);
    ovrix::bench::runTimed(state, "edge term rematch", ovrix::bench::Side::Ours,
                           [&] { scene.terms.updateState(kTermPose, &rematch); });
    state.counters["selected"] = scene.terms.getNumberOfSelectedPoints();
}
BENCHMARK(BM_EdgeTermRematch)->Unit(benchmark::kMicrosecond);

void BM_PoseInertiaTerm(benchmark::State& state) {
    keldra::PoseInertiaTerm term;
    term.initialize(termCamera(), kTermPose);
    std::vector<float> residuals(6);
    std::vector<TooN::Vector<6, float>> rows(6);
    std::vector<float> errors(1);
    std::vector<float> weights(6);
    // A slow drift, so that the history stays full and the reference moves.
    TooN::SE3<float> pose = kTermPose;
    const TooN::SE3<float> drift(TooN::SO3<float>(TooN::makeVector(0.0f, 0.001f, 0.0f)),
                                 TooN::makeVector(0.0005f, 0.0f, 0.0f));
    float cost = 0.0f;
    ovrix::bench::runTimed(state, "pose inertia term", ovrix::bench::Side::Ours, [&] {
        pose = drift * pose;
        term.addPoseToHistory(pose);
        const keldra::InertiaStateOptions options(50000.0f * term.historyConfidence());
        term.updateState(pose, &options);
        term.evaluateResidualsAndJacobians(residuals, rows, errors);
        cost = term.calculateCostAndWeight(keldra::EstimatorType::Tukey, residuals, 0.0225f, weights);
        benchmark::DoNotOptimize(cost);
    });
    state.counters["history"] = static_cast<double>(term.history().size());
}
BENCHMARK(BM_PoseInertiaTerm)->Unit(benchmark::kMicrosecond);

// The tracker's options: the coarse pass (half level, adaptive scales) or the fine one (level 0,
// scheduled scales, low feature levels first).
keldra::JointFeatureEdgeOptimizer::OptimizerOptions trackerOptions(bool coarse) {
    keldra::JointFeatureEdgeOptimizer::OptimizerOptions options;
    options.featureEstimator = options.edgeEstimator = keldra::EstimatorType::Tukey;
    options.featureSigmaFactor = options.edgeSigmaFactor = 1.0f;
    options.featureSigmaStart = options.edgeSigmaStart = coarse ? 10.0f : 6.0f;
    options.featureSigmaEnd = options.edgeSigmaEnd = coarse ? 6.0f : 3.0f;
    options.featureLowLevelsOnly = !coarse;
    options.edgeOrientationWeight = 480.0f;
    options.edgeSearchRange = 30.0f;
    options.slidingEdgeDistance = 2.0f;
    options.edgeTermWeight = 400.0f;
    options.pyramidLevel = coarse ? 1 : 0;
    options.rematchSteps = 4;
    options.maxIterations = 20;
    options.sigmaScheduleSteps = 6;
    options.scaleJacobians = true;
    options.useGivenPose = true;
    options.useSigmaSchedule = !coarse;
    options.checkValidity = true;
    options.initialTrustRadius = 10000.0f;
    options.maxRejectedSteps = 0;
    options.minPoints = 16;
    options.minInlierRatio = 0.5f;
    options.inlierCostFactor = 0.25f;
    return options;
}

// 300 feature points found with 0.7 px noise on pyramid levels 0 to 2 (a third each) beside the
// edge scene, and the predicted pose a little off the object's. The set-up runs the pass once and
// stops the program if the run does not validate: timing a run that ends invalid would time the
// rejection, not the tracker's work.
struct JointRunScene {
    explicit JointRunScene(bool coarse)
        : options(trackerOptions(coarse)),
          start(TooN::SE3<float>(TooN::SO3<float>(TooN::makeVector(0.01f, -0.005f, 0.0f)),
                                 TooN::makeVector(0.01f, 0.0f, -0.02f)) *
                kTermPose) {
        std::mt19937 random(17);
        std::uniform_real_distribution<float> unit(-0.5f, 0.5f);
        std::normal_distribution<float> noise(0.0f, 0.7f);
        for (int i = 0; i < 300; ++i) {
            auto point = std::make_shared<keldra::SDTrackingPoint>(keldra::MapPoint());
            point->worldPos = keldra::test::drawnVector({unit(random), unit(random), unit(random)});
            const TooN::Vector<3, float> xc = kTermPose * point->worldPos;
            point->pixFound = keldra::test::drawnVector({500.0f * xc[0] / xc[2] + 320.0f + noise(random),
                                               500.0f * xc[1] / xc[2] + 240.0f + noise(random)});
            point->sceneLevel.store(i % 3);
            point->found = true;
            features.push_back(point);
        }
        optimizer.initialize(termCamera(), kTermPose);
        optimizer.setCurrentFrame(features, edges.image, edges.points, termCamera());
        TooN::SE3<float> pose = start;
        if (!optimizer.optimize(pose, options)) {
            std::fprintf(stderr,
                         "joint optimiser benchmark: the %s pass does not validate (%d inliers, %d of %d edge points, "
                         "average edge inlier cost %g)\n",
                         coarse ? "coarse" : "fine", optimizer.inlierCount, optimizer.edgeTerm.getInlierCount(),
                         optimizer.edgeTerm.getNumberOfPoints(), static_cast<double>(optimizer.avgEdgeInlierCost));
            std::abort();
        }
    }

    // One run from the predicted pose.
    bool run() {
        TooN::SE3<float> pose = start;
        const bool tracked = optimizer.optimize(pose, options);
        benchmark::DoNotOptimize(pose);
        return tracked;
    }

    // The feature points the pass weighs (the fine pass takes levels 0 and 1 only).
    bool uses(const keldra::SDTrackingPoint& point) const {
        return !options.featureLowLevelsOnly || point.sceneLevel.load() < 2;
    }

    EdgeTermScene edges;
    std::vector<std::shared_ptr<keldra::SDTrackingPoint>> features;
    keldra::JointFeatureEdgeOptimizer optimizer;
    const keldra::JointFeatureEdgeOptimizer::OptimizerOptions options;
    const TooN::SE3<float> start;
};

void BM_JointOptimizerRun(benchmark::State& state) {
    const bool coarse = state.range(0) == 1;
    JointRunScene scene(coarse);
    bool tracked = false;
    ovrix::bench::runTimed(state, coarse ? "joint optimiser coarse" : "joint optimiser fine", ovrix::bench::Side::Ours,
                           [&] { tracked = scene.run(); });
    state.counters["tracked"] = tracked ? 1.0 : 0.0;
    state.counters["iterations"] = scene.optimizer.iterations;
    state.counters["inliers"] = scene.optimizer.inlierCount;
}
BENCHMARK(BM_JointOptimizerRun)->ArgName("coarse")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

#if defined(OVRIX_HAVE_OPENCV) || defined(OVRIX_HAVE_CERES)
// The start as the peers take it: translation and angle-axis rotation.
void startVector(const TooN::SE3<float>& start, double translation[3], double rotation[3]) {
    const TooN::Vector<3, float> w = start.get_rotation().ln();
    for (int k = 0; k < 3; ++k) {
        translation[k] = start.get_translation()[k];
        rotation[k] = w[k];
    }
}
#endif

#ifdef OVRIX_HAVE_OPENCV
// OpenCV's Levenberg-Marquardt pose refinement from the same start over the feature points the
// pass weighs: plain squares, no edge term, so it does less than our run.
void BM_JointOptimizerBesideSolvePnPRefineLM(benchmark::State& state) {
    const bool coarse = state.range(0) == 1;
    JointRunScene scene(coarse);
    std::vector<cv::Point3f> objectPoints;
    std::vector<cv::Point2f> imagePoints;
    for (const auto& point : scene.features) {
        if (scene.uses(*point)) {
            objectPoints.emplace_back(point->worldPos[0], point->worldPos[1], point->worldPos[2]);
            imagePoints.emplace_back(point->pixFound[0], point->pixFound[1]);
        }
    }
    const cv::Matx33d intrinsics(500.0, 0.0, 320.0, 0.0, 500.0, 240.0, 0.0, 0.0, 1.0);
    double translation[3];
    double rotation[3];
    startVector(scene.start, translation, rotation);
    cv::Mat rvec(3, 1, CV_64F);
    cv::Mat tvec(3, 1, CV_64F);
    ovrix::bench::runSideBySide(
        state, "OpenCV", [&] { scene.run(); },
        [&] {
            for (int k = 0; k < 3; ++k) {
                rvec.at<double>(k) = rotation[k];
                tvec.at<double>(k) = translation[k];
            }
            cv::solvePnPRefineLM(objectPoints, imagePoints, intrinsics, cv::noArray(), rvec, tvec);
            benchmark::DoNotOptimize(tvec.data);
        });
    state.counters["peer points"] = static_cast<double>(objectPoints.size());
}
BENCHMARK(BM_JointOptimizerBesideSolvePnPRefineLM)
    ->ArgName("coarse")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
#else
BENCHMARK(ovrix::bench::skipOpenCv)->Name("BM_JointOptimizerBesideSolvePnPRefineLM");
#endif

#ifdef OVRIX_HAVE_CERES
// A feature point's reprojection in pixels of the level it was found on, as our feature term
// measures it.
struct LevelReprojection {
    double world[3];
    double u;
    double v;
    double levelScale;

    template <typename T>
    bool operator()(const T* pose, T* residuals) const {
        const T point[3] = {T(world[0]), T(world[1]), T(world[2])};
        T p[3];
        ceres::AngleAxisRotatePoint(pose + 3, point, p);
        for (int k = 0; k < 3; ++k) {
            p[k] += pose[k];
        }
        residuals[0] = (T(500.0) * p[0] / p[2] + T(320.0) - T(u)) * T(levelScale);
        residuals[1] = (T(500.0) * p[1] / p[2] + T(240.0) - T(v)) * T(levelScale);
        return true;
    }
};

// Ceres from the same start over the same feature residuals with Tukey's loss at the pass's final
// feature scale: no edge term. The problem is built once; a run resets the pose and solves.
void BM_JointOptimizerBesideCeres(benchmark::State& state) {
    const bool coarse = state.range(0) == 1;
    JointRunScene scene(coarse);
    double start[6];
    startVector(scene.start, start, start + 3);
    double pose[6];
    ceres::Problem problem;
    for (const auto& point : scene.features) {
        if (scene.uses(*point)) {
            auto* cost = new ceres::AutoDiffCostFunction<LevelReprojection, 2, 6>(
                new LevelReprojection{{point->worldPos[0], point->worldPos[1], point->worldPos[2]},
                                      point->pixFound[0],
                                      point->pixFound[1],
                                      1.0 / static_cast<double>(1 << point->sceneLevel.load())});
            problem.AddResidualBlock(cost, new ceres::TukeyLoss(scene.options.featureSigmaEnd), pose);
        }
    }
    ceres::Solver::Options options;
    options.linear_solver_type = ceres::DENSE_QR;
    options.max_num_iterations = scene.options.maxIterations;
    options.num_threads = 1;
    options.logging_type = ceres::SILENT;
    int iterations = 0;
    ovrix::bench::runSideBySide(
        state, "Ceres", [&] { scene.run(); },
        [&] {
            std::copy(start, start + 6, pose);
            ceres::Solver::Summary summary;
            ceres::Solve(options, &problem, &summary);
            iterations = static_cast<int>(summary.iterations.size());
            benchmark::DoNotOptimize(pose);
        });
    state.counters["Ceres iterations"] = iterations;
    state.counters["peer residual blocks"] = problem.NumResidualBlocks();
}
BENCHMARK(BM_JointOptimizerBesideCeres)
    ->ArgName("coarse")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
#else
void skipCeres(benchmark::State& state) {
    state.SkipWithError("Ceres comparison skipped: libceres-dev is not installed");
    for (auto _ : state) {
    }
}
BENCHMARK(skipCeres)->Name("BM_JointOptimizerBesideCeres");
#endif

}  // namespace
