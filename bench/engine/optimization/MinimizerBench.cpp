// Per-frame pose refinement: one camera pose refined from its tracked points by the minimisers,
// as the trackers do it every frame (pose-only reprojection terms, dense six-parameter solver).
//
// BM_PoseRefinement reuses one problem and one minimiser from frame to frame (the steady state:
// it allocates nothing); the argument pair is (minimiser type, points): 0 Levenberg-Marquardt on
// points with half-pixel noise, 1 the reweighting minimiser (Tukey group) on the same points with
// a tenth of them gross outliers, as pose estimation with adaptive sigma sets it up.
// BM_PoseRefinementWithSetUp adds what a per-frame estimate does around the run when it rebuilds
// its problem from pooled terms and makes a new minimiser for every frame.
//
// Where OpenCV is installed, cv::solvePnPRefineLM (its Levenberg-Marquardt pose refinement, in
// double precision, at most 20 iterations) runs in turns with our Levenberg-Marquardt on the same
// points and start ("ours/OpenCV"). Both run warm: OpenCV allocates its work memory on every
// call, and the program keeps freed heap memory (see Comparison.h), so that neither side times
// the system returning and mapping pages.
//
// Each benchmark reports heap allocations per frame ("allocs/iter": one iteration is one frame).
#include "bench/support/AllocationCounter.h"
#include "bench/support/Comparison.h"
#include "engine/camera/CameraModel.h"
#include "engine/optimization/Minimizer.h"
#include "engine/optimization/OptimizationProblem.h"
#include "engine/optimization/PseudoSE3Parameterization.h"
#include "engine/optimization/ReprojectionError3D2D.h"
#include "engine/optimization/Rotation.h"

#include <benchmark/benchmark.h>

#if defined(OVRIX_HAVE_OPENCV)
#include <opencv2/calib3d.hpp>
#endif

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Camera = keldra::CameraModel_<float>;
using ovrix::bench::runTimed;
using ovrix::bench::Side;

constexpr float kFocal = 520.0f;
constexpr float kCx = 320.0f;
constexpr float kCy = 240.0f;
constexpr float kTruePose[6] = {0.12f, -0.08f, 0.35f, 0.06f, -0.11f, 0.04f};
// The previous frame's pose: a few centimetres and about two degrees away.
constexpr float kStartPose[6] = {0.14f, -0.06f, 0.32f, 0.08f, -0.13f, 0.05f};

std::string label(int points) { return "pose refinement, " + std::to_string(points) + " points"; }

// A frame's tracked points: world positions and their measured pixels.
struct Frame {
    Frame(int count, bool withOutliers) : points(3 * static_cast<std::size_t>(count)), measurements(2 * static_cast<std::size_t>(count)) {
        camera.setupCameraWithParams(640, 480, {kFocal, kFocal, kCx, kCy}, keldra::DistortionMode::None);
        float R[9];
        keldra::AngleAxisToRotationMatrix(kTruePose + 3, keldra::MatrixAdapter<float, 3, 1>(R));
        std::mt19937 random(24);
        std::uniform_real_distribution<float> lateral(-0.5f, 0.5f);
        std::uniform_real_distribution<float> depth(2.5f, 6.0f);
        std::normal_distribution<float> noise(0.0f, 0.5f);
        std::uniform_real_distribution<float> gross(40.0f, 120.0f);
        for (int i = 0; i < count; ++i) {
            const float z = depth(random);
            const float c[3] = {lateral(random) * z, 0.8f * lateral(random) * z, z};
            float* X = points.data() + 3 * i;
            for (int r = 0; r < 3; ++r) {
                X[r] = R[r] * (c[0] - kTruePose[0]) + R[3 + r] * (c[1] - kTruePose[1]) + R[6 + r] * (c[2] - kTruePose[2]);
            }
            float* m = measurements.data() + 2 * i;
            m[0] = kFocal * c[0] / c[2] + kCx + noise(random);
            m[1] = kFocal * c[1] / c[2] + kCy + noise(random);
            if (withOutliers && i % 10 == 3) {
                m[0] += gross(random);
                m[1] -= gross(random);
            }
        }
    }

    // Points the term at point i of this frame.
    void setUp(keldra::ReprojectionError3D2D& term, int i) {
        term.camera = &camera;
        term.scale = scale;
        term.measurement = measurements.data() + 2 * i;
        term.point = points.data() + 3 * i;
        term.principalPoint = &camera.projCenter[0];
        term.focalLength = &camera.focalLength[0];
        term.rotation = rotation;
    }

    // Pose block and shared rotation back at the start pose.
    void restart() {
        std::copy(kStartPose, kStartPose + 6, pose);
        keldra::AngleAxisToRotationMatrix(pose + 3, keldra::MatrixAdapter<float, 3, 1>(rotation));
    }

    Camera camera;
    float pose[6];
    float rotation[9];
    float scale[2] = {1.0f, 1.0f};
    std::vector<float> points;
    std::vector<float> measurements;
    std::vector<float*> blocks{pose};  // the terms' one block and its size
    std::vector<std::int32_t> sizes{6};
};

keldra::Options optionsOf(int minimizerType) {
    keldra::Options options;
    options.maxIterations = 50;
    options.linearSolverType = 0;
    options.minimizerType = minimizerType;
    if (minimizerType == 1) {
        options.levMarStartIteration = options.maxIterations / 2;
        options.initialRadius = 10.0f;
    }
    return options;
}

// The terms of a frame, owned by the caller (a pool), added to `problem` with the pose's rule
// and, for the reweighting minimiser, one Tukey loss group.
void buildProblem(keldra::OptimizationProblem& problem, Frame& frame,
                  std::vector<keldra::ReprojectionError3D2D>& pool, int minimizerType) {
    problem.ownsCostFunctions = false;
    problem.reset();
    problem.reserveOptimizationData(static_cast<std::int32_t>(pool.size()));
    const bool robust = minimizerType == 1;
    if (robust) {
        problem.LossFunctionForSigma(keldra::EstimatorType::Tukey, 2.0f, 2.4f);
        problem.lossGroupCostCounts.assign(1, 0);
    }
    for (std::size_t i = 0; i < pool.size(); ++i) {
        keldra::ReprojectionError3D2D& term = pool[i];
        frame.setUp(term, static_cast<int>(i));
        if (robust) {
            term.lossType = keldra::EstimatorType::Tukey;
            term.lossScale = 2.0f;
            term.lossScaleSquared = 4.0f;
            term.lossGroup = 0;
            ++problem.lossGroupCostCounts[0];
        }
        problem.addCostFunction(&term, frame.blocks, frame.sizes);
    }
    problem.setParameterUpdate(new keldra::PseudoSE3Parameterization(frame.rotation), frame.pose);
}

// One frame's refinement by our minimiser, reusing one problem and one minimiser.
struct OurRefinement {
    OurRefinement(int type, int count)
        : frame(count, type == 1), pool(static_cast<std::size_t>(count)), options(optionsOf(type)) {
        frame.restart();
        buildProblem(problem, frame, pool, type);
        minimizer = keldra::Minimizer::create(options, problem.parameterCount);
    }

    void operator()() {
        frame.restart();
        std::copy(kStartPose, kStartPose + 6, problem.parameters.begin());
        summary = keldra::Summary();
        summary.iterations = 0;
        minimizer->minimize(problem, options, summary);
        benchmark::DoNotOptimize(frame.pose);
    }

    Frame frame;
    std::vector<keldra::ReprojectionError3D2D> pool;
    keldra::OptimizationProblem problem;
    keldra::Options options;
    std::unique_ptr<keldra::Minimizer> minimizer;
    keldra::Summary summary;
};

void BM_PoseRefinement(benchmark::State& state) {
    const int type = static_cast<int>(state.range(0));
    const int count = static_cast<int>(state.range(1));
    OurRefinement ours(type, count);
    runTimed(state, label(count) + (type == 1 ? ", reweighting" : ""), Side::Ours, ours);
    state.counters["iterations"] = ours.summary.iterations;
    state.counters["termination"] = ours.summary.termination;
}
BENCHMARK(BM_PoseRefinement)->Args({0, 100})->Args({0, 500})->Args({1, 100})->Args({1, 500})->Unit(benchmark::kMicrosecond);

void BM_PoseRefinementWithSetUp(benchmark::State& state) {
    const int type = static_cast<int>(state.range(0));
    const int count = static_cast<int>(state.range(1));
    Frame frame(count, type == 1);
    std::vector<keldra::ReprojectionError3D2D> pool(static_cast<std::size_t>(count));
    keldra::OptimizationProblem problem;
    const keldra::Options options = optionsOf(type);
    std::unique_ptr<keldra::Minimizer> minimizer;
    runTimed(state, "set-up and " + label(count) + (type == 1 ? ", reweighting" : ""), Side::Ours, [&] {
        frame.restart();
        buildProblem(problem, frame, pool, type);
        minimizer = keldra::Minimizer::create(options, problem.parameterCount);
        keldra::Summary summary;
        summary.iterations = 0;
        minimizer->minimize(problem, options, summary);
        benchmark::DoNotOptimize(frame.pose);
    });
}
BENCHMARK(BM_PoseRefinementWithSetUp)->Args({0, 500})->Args({1, 500})->Unit(benchmark::kMicrosecond);

#if defined(OVRIX_HAVE_OPENCV)

void BM_OpenCv_PoseRefinement(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    OurRefinement ours(0, count);
    const Frame& frame = ours.frame;
    std::vector<cv::Point3f> objectPoints;
    std::vector<cv::Point2f> imagePoints;
    for (int i = 0; i < count; ++i) {
        const float* X = frame.points.data() + 3 * i;
        objectPoints.emplace_back(X[0], X[1], X[2]);
        imagePoints.emplace_back(frame.measurements[2 * static_cast<std::size_t>(i)],
                                 frame.measurements[2 * static_cast<std::size_t>(i) + 1]);
    }
    const cv::Matx33d K(kFocal, 0, kCx, 0, kFocal, kCy, 0, 0, 1);
    cv::Mat rvec(3, 1, CV_64F);
    cv::Mat tvec(3, 1, CV_64F);
    ovrix::bench::runSideBySide(state, "OpenCV", ours, [&] {
        for (int i = 0; i < 3; ++i) {
            tvec.at<double>(i) = kStartPose[i];
            rvec.at<double>(i) = kStartPose[3 + i];
        }
        cv::solvePnPRefineLM(objectPoints, imagePoints, K, cv::noArray(), rvec, tvec);
        benchmark::DoNotOptimize(rvec.data);
    });
    state.counters["iterations"] = ours.summary.iterations;
}
BENCHMARK(BM_OpenCv_PoseRefinement)->Arg(100)->Arg(500)->UseManualTime()->Unit(benchmark::kMicrosecond);

#else

BENCHMARK(ovrix::bench::skipOpenCv)->Name("BM_OpenCv_PoseRefinement");

#endif

}  // namespace
