// Per-iteration work of the object tracker's pose optimisation terms, each reporting heap
// allocations per iteration ("allocs/iter", 0 once warm):
// - the edge term's evaluation (residuals, Jacobian rows, errors), scale estimate and robust
//   cost of 400 selected points;
// - the edge term's state update with a rematch of 400 points on a 640 x 480 gradient image;
// - the pose-inertia term's history update, state update, evaluation and cost;
// - a whole run of the joint optimiser over 300 feature and 400 edge points with the object
//   tracker's coarse and fine option sets.
#include "bench/support/Comparison.h"
#include "engine/camera/CameraModel.h"
#include "engine/object_tracking/EdgeTerms.h"
#include "engine/map/MapPoint.h"
#include "engine/map/SDTrackingPoint.h"
#include "engine/object_tracking/GradientMatchImage.h"
#include "engine/object_tracking/JointFeatureEdgeOptimizer.h"
#include "engine/object_tracking/PoseInertiaTerm.h"
#include "engine/tracking_point/EdgeTrackingPoint.h"

#include <TooN/so3.h>
#include <benchmark/benchmark.h>

#include <cmath>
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
// pixels lie one or two pixels beside each projection, with the projected line's normal as
// gradient: every point is matched.
struct EdgeTermScene {
    EdgeTermScene() : image({{640, 480}, {320, 240}}) {
        const keldra::CameraModel_<float> camera = termCamera();
        std::mt19937 random(13);
        std::uniform_real_distribution<float> unit(-0.4f, 0.4f);
        std::uniform_int_distribution<int> offset(-2, 2);
        keldra::GradientMatchImage::LevelData& level = image.levels[0];
        while (static_cast<int>(points.size()) < kEdgeTermPoints) {
            auto point = std::make_shared<keldra::EdgeTrackingPoint>();
            point->worldPos = TooN::makeVector(unit(random), unit(random), unit(random));
            point->worldLineDirection = TooN::makeVector(unit(random), unit(random), unit(random)) * 0.2f;
            if (!point->projectPoint(kTermPose, camera) || !point->isVisible) {
                continue;
            }
            const int x = static_cast<int>(point->pixProjected[0]) + offset(random);
            const int y = static_cast<int>(point->pixProjected[1]) + offset(random);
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

void BM_JointOptimizerRun(benchmark::State& state) {
    const bool coarse = state.range(0) == 1;
    EdgeTermScene scene;
    std::mt19937 random(17);
    std::uniform_real_distribution<float> unit(-0.5f, 0.5f);
    std::normal_distribution<float> noise(0.0f, 0.7f);
    std::vector<std::shared_ptr<keldra::SDTrackingPoint>> features;
    for (int i = 0; i < 300; ++i) {
        auto point = std::make_shared<keldra::SDTrackingPoint>(keldra::MapPoint());
        point->worldPos = TooN::makeVector(unit(random), unit(random), unit(random));
        const TooN::Vector<3, float> xc = kTermPose * point->worldPos;
        point->pixFound = TooN::makeVector(500.0f * xc[0] / xc[2] + 320.0f + noise(random),
                                           500.0f * xc[1] / xc[2] + 240.0f + noise(random));
        point->sceneLevel.store(i % 3);
        point->found = true;
        features.push_back(point);
    }
    keldra::JointFeatureEdgeOptimizer optimizer;
    optimizer.initialize(termCamera(), kTermPose);
    optimizer.setCurrentFrame(features, scene.image, scene.points, termCamera());
    const keldra::JointFeatureEdgeOptimizer::OptimizerOptions options = trackerOptions(coarse);
    // The predicted pose a little off the object's.
    const TooN::SE3<float> start =
        TooN::SE3<float>(TooN::SO3<float>(TooN::makeVector(0.01f, -0.005f, 0.0f)), TooN::makeVector(0.01f, 0.0f, -0.02f)) *
        kTermPose;
    bool tracked = false;
    ovrix::bench::runTimed(state, coarse ? "joint optimiser coarse" : "joint optimiser fine", ovrix::bench::Side::Ours,
                           [&] {
                               TooN::SE3<float> pose = start;
                               tracked = optimizer.optimize(pose, options);
                               benchmark::DoNotOptimize(pose);
                           });
    state.counters["tracked"] = tracked ? 1.0 : 0.0;
    state.counters["iterations"] = optimizer.iterations;
    state.counters["inliers"] = optimizer.inlierCount;
}
BENCHMARK(BM_JointOptimizerRun)->ArgName("coarse")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace
