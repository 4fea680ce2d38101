// Per-frame costs of the pose terms, the pose update rule and the scale estimator.
//
// A pose-only estimate evaluates one reprojection term per tracked point (residuals and the
// pose's Jacobian rows) in every minimiser iteration; bundle adjustment does the same with the
// point's rows as well. The argument is the camera's distortion mode. Where OpenCV is installed,
// cv::projectPoints with its Jacobian over the same points and lens (radial-tangential) runs
// beside ours ("ours/OpenCV" against mode 2): it projects and differentiates by the pose as well
// (by the angle-axis vector rather than a left step, and also by the intrinsics and coefficients,
// which it cannot skip).
//
// The scale estimator runs once per frame in the trackers: add a pair, compute the scale, check
// it, with the trackers' history of 200 pairs full.
//
// Each benchmark reports heap allocations per frame ("allocs/iter": one iteration is one frame).
#include "bench/support/AllocationCounter.h"
#include "bench/support/Comparison.h"
#include "engine/camera/CameraModel.h"
#include "engine/optimization/PseudoSE3Parameterization.h"
#include "engine/optimization/ReprojectionError3D2D.h"
#include "engine/optimization/ReprojectionError3DWithPoints.h"
#include "engine/optimization/Rotation.h"
#include "engine/optimization/ScaleEstimator.h"
#include "tests/engine/support/PhoneCamera.h"

#include <benchmark/benchmark.h>

#if defined(OVRIX_HAVE_OPENCV)
#include <opencv2/calib3d.hpp>
#endif

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Camera = keldra::CameraModel_<float>;
using ovrix::bench::AllocationsPerIteration;
using ovrix::bench::runTimed;
using ovrix::bench::Side;

std::string poseOnlyLabel(int mode) { return "pose-only terms, mode " + std::to_string(mode); }

constexpr int kTrackedPoints = 500;

const std::vector<float> kRadialTangential = keldra::test::phoneLensCoefficients(2);

// One frame's data: a pose, its rotation matrix, points in front of the camera and their
// measurements (projections a little off).
struct PoseFrame {
    float pose[6] = {0.1f, -0.05f, 0.3f, 0.05f, -0.1f, 0.02f};
    float rotation[9];
    float scale[2] = {1.0f, 1.0f};
    std::vector<float> points;        // 3 per point
    std::vector<float> measurements;  // 2 per point

    explicit PoseFrame(int count) : points(3 * static_cast<std::size_t>(count)), measurements(2 * static_cast<std::size_t>(count)) {
        keldra::AngleAxisToRotationMatrix(pose + 3, keldra::MatrixAdapter<float, 3, 1>(rotation));
        std::mt19937 random(25);
        std::uniform_real_distribution<float> lateral(-1.2f, 1.2f);
        std::uniform_real_distribution<float> depth(2.0f, 6.0f);
        std::uniform_real_distribution<float> noise(-2.0f, 2.0f);
        for (int i = 0; i < count; ++i) {
            float* p = points.data() + 3 * i;
            p[2] = depth(random);
            p[0] = lateral(random) * 0.5f * p[2];
            p[1] = lateral(random) * 0.4f * p[2];
            measurements[2 * static_cast<std::size_t>(i)] = 320.0f + 100.0f * p[0] / p[2] + noise(random);
            measurements[2 * static_cast<std::size_t>(i) + 1] = 240.0f + 100.0f * p[1] / p[2] + noise(random);
        }
    }
};

void BM_PoseOnlyTerms(benchmark::State& state) {
    const Camera camera = keldra::test::phoneCameraOfMode(static_cast<int>(state.range(0)));
    PoseFrame frame(kTrackedPoints);
    std::vector<std::unique_ptr<keldra::ReprojectionError3D2D>> terms;
    for (int i = 0; i < kTrackedPoints; ++i) {
        auto term = std::make_unique<keldra::ReprojectionError3D2D>();
        term->camera = &camera;
        term->scale = frame.scale;
        term->measurement = frame.measurements.data() + 2 * i;
        term->point = frame.points.data() + 3 * i;
        term->principalPoint = &camera.projCenter[0];
        term->focalLength = &camera.focalLength[0];
        term->rotation = frame.rotation;
        terms.push_back(std::move(term));
    }
    std::vector<float> residuals(2 * kTrackedPoints);
    std::vector<float> jacobian(12 * kTrackedPoints);
    const float* blocks[1] = {frame.pose};
    runTimed(state, poseOnlyLabel(static_cast<int>(state.range(0))), Side::Ours, [&] {
        for (int i = 0; i < kTrackedPoints; ++i) {
            float* rows[2] = {jacobian.data() + 12 * i, jacobian.data() + 12 * i + 6};
            terms[static_cast<std::size_t>(i)]->EvaluateCostFunction(blocks, residuals.data() + 2 * i, rows);
        }
        benchmark::DoNotOptimize(residuals.data());
        benchmark::DoNotOptimize(jacobian.data());
        benchmark::ClobberMemory();
    });
    state.SetItemsProcessed(state.iterations() * kTrackedPoints);
}
BENCHMARK(BM_PoseOnlyTerms)->DenseRange(0, 3);

// The bundle term over the same points, pose and point rows (one keyframe's measurements).
void BM_BundleTerms(benchmark::State& state) {
    const Camera camera = keldra::test::phoneCameraOfMode(static_cast<int>(state.range(0)));
    PoseFrame frame(kTrackedPoints);
    std::vector<std::unique_ptr<keldra::ReprojectionError3DWithPoints>> terms;
    for (int i = 0; i < kTrackedPoints; ++i) {
        auto term = std::make_unique<keldra::ReprojectionError3DWithPoints>();
        term->camera = &camera;
        term->measurement[0] = frame.measurements[2 * static_cast<std::size_t>(i)];
        term->measurement[1] = frame.measurements[2 * static_cast<std::size_t>(i) + 1];
        term->principalPoint = &camera.projCenter[0];
        term->focalLength = &camera.focalLength[0];
        term->rotation = frame.rotation;
        terms.push_back(std::move(term));
    }
    std::vector<float> residuals(2 * kTrackedPoints);
    std::vector<float> jacobian(18 * kTrackedPoints);
    const AllocationsPerIteration allocations(state);
    for (auto _ : state) {
        for (int i = 0; i < kTrackedPoints; ++i) {
            float* row = jacobian.data() + 18 * i;
            float* rows[4] = {row, row + 6, row + 12, row + 15};
            const float* blocks[2] = {frame.pose, frame.points.data() + 3 * i};
            terms[static_cast<std::size_t>(i)]->EvaluateCostFunction(blocks, residuals.data() + 2 * i, rows);
        }
        benchmark::DoNotOptimize(residuals.data());
        benchmark::DoNotOptimize(jacobian.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kTrackedPoints);
}
BENCHMARK(BM_BundleTerms)->DenseRange(0, 3);

#if defined(OVRIX_HAVE_OPENCV)
// Registered after ours: reports ours / OpenCV for the radial-tangential lens.
void BM_OpenCvProjectPointsWithJacobian(benchmark::State& state) {
    PoseFrame frame(kTrackedPoints);
    std::vector<cv::Point3f> objectPoints;
    for (int i = 0; i < kTrackedPoints; ++i) {
        objectPoints.emplace_back(frame.points[3 * static_cast<std::size_t>(i)],
                                  frame.points[3 * static_cast<std::size_t>(i) + 1],
                                  frame.points[3 * static_cast<std::size_t>(i) + 2]);
    }
    const cv::Mat rvec = (cv::Mat_<double>(3, 1) << frame.pose[3], frame.pose[4], frame.pose[5]);
    const cv::Mat tvec = (cv::Mat_<double>(3, 1) << frame.pose[0], frame.pose[1], frame.pose[2]);
    const cv::Mat cameraMatrix = (cv::Mat_<double>(3, 3) << 520, 0, 331.5, 0, 515, 236.25, 0, 0, 1);
    const cv::Mat distortion = (cv::Mat_<double>(4, 1) << kRadialTangential[0], kRadialTangential[1],
                                kRadialTangential[2], kRadialTangential[3]);
    std::vector<cv::Point2f> imagePoints;
    cv::Mat jacobian;
    runTimed(state, poseOnlyLabel(2), Side::OpenCv, [&] {
        cv::projectPoints(objectPoints, rvec, tvec, cameraMatrix, distortion, imagePoints, jacobian);
        benchmark::DoNotOptimize(imagePoints.data());
        benchmark::DoNotOptimize(jacobian.data);
    });
    state.SetItemsProcessed(state.iterations() * kTrackedPoints);
}
BENCHMARK(BM_OpenCvProjectPointsWithJacobian);
#else
BENCHMARK(ovrix::bench::skipOpenCv)->Name("BM_OpenCvProjectPointsWithJacobian");
#endif

void BM_PoseUpdate(benchmark::State& state) {
    float rotation[9];
    const keldra::PseudoSE3Parameterization rule(rotation);
    float x[6] = {0.1f, -0.05f, 0.3f, 0.05f, -0.1f, 0.02f};
    const float delta[6] = {0.001f, -0.002f, 0.0005f, 0.003f, 0.001f, -0.002f};
    float xNew[6];
    const AllocationsPerIteration allocations(state);
    for (auto _ : state) {
        rule.parameterUpdate(x, delta, xNew);
        benchmark::DoNotOptimize(xNew);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PoseUpdate);

void BM_ScaleEstimatorFrame(benchmark::State& state) {
    keldra::ScaleEstimator estimator(200);
    std::mt19937 random(25);
    std::normal_distribution<float> step(0.0f, 0.01f);
    TooN::Vector<3, float> position = TooN::Zeros;
    const auto nextPair = [&]() {
        for (int i = 0; i < 3; ++i) {
            position[i] += step(random);
        }
        const TooN::SO3<float> rotation(TooN::makeVector(0.1f * position[1], 0.2f * position[0], 0.0f));
        estimator.addPosition(TooN::SE3<float>(rotation, position),
                              TooN::SE3<float>(TooN::SO3<float>(), rotation.inverse() * (-0.4f * position)));
    };
    for (int i = 0; i < 400; ++i) {  // history full, growth done
        nextPair();
        estimator.calcScale();
    }
    const AllocationsPerIteration allocations(state);
    for (auto _ : state) {
        nextPair();
        benchmark::DoNotOptimize(estimator.calcScale());
        benchmark::DoNotOptimize(estimator.checkObservability(1e-4, 1e-5, 1e-4));
    }
}
BENCHMARK(BM_ScaleEstimatorFrame);

}  // namespace
