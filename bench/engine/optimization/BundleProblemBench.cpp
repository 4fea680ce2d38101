// Assembling and evaluating a bundle-adjustment-sized problem: 100 cameras, 10,000 points, each
// point seen by 4 cameras (40,000 two-residual terms). Assembly is what a minimiser run starts
// with (registration, grouping, reordering, the Schur layout); evaluation is what every one of
// its iterations does (residuals and Jacobian rows of every term, through automatic
// derivatives). Both report time and heap allocations per pass.
#include "bench/support/AllocationCounter.h"
#include "engine/optimization/CostFunctionWithAutoDiff.h"
#include "engine/optimization/JacobianInitializer.h"
#include "engine/optimization/OptimizationProblem.h"
#include "engine/optimization/PinholeProjection.h"
#include "engine/optimization/Rotation.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int kCameras = 100;
constexpr int kPoints = 10000;
constexpr int kViewsPerPoint = 4;
const float kIntrinsics[3] = {500.0f, 320.0f, 240.0f};

// Reprojection over a camera (translation, angle-axis rotation) and a point: the bundle shape
// of the problem, differentiated automatically.
struct BundleReprojection {
    const float* intrinsics;
    float observation[2];

    template <typename T>
    bool operator()(const T* const* blocks, T* residuals) const {
        const T* pose = blocks[0];
        T c[3];
        keldra::AngleAxisRotatePoint(pose + 3, blocks[1], c);
        for (int i = 0; i < 3; ++i) {
            c[i] = c[i] + pose[i];
        }
        using S = keldra::JetScalarT<T>;
        T pixel[2];
        keldra::projectWithIntrinsics(S(intrinsics[0]), S(intrinsics[1]), S(intrinsics[2]), c, pixel);
        residuals[0] = S(observation[0]) - pixel[0];
        residuals[1] = S(observation[1]) - pixel[1];
        return true;
    }
};
using BundleTerm = keldra::CostFunctionWithAutoDiff<BundleReprojection, 2, 6, 3>;

struct Observation {
    int camera;
    int point;
    float pixel[2];
};

// Cameras on a ring looking at a cloud of points; observations are exact projections.
struct Scene {
    std::vector<float> cameras;  // 6 per camera
    std::vector<float> points;   // 3 per point
    std::vector<Observation> observations;

    Scene() : cameras(6 * kCameras), points(3 * kPoints) {
        std::mt19937 random(22);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        for (int c = 0; c < kCameras; ++c) {
            const float angle = 0.2f * std::sin(0.1f * c);
            float* pose = cameras.data() + 6 * c;
            pose[0] = 0.3f * unit(random);
            pose[1] = 0.3f * unit(random);
            pose[2] = 5.0f;
            pose[3] = 0.0f;
            pose[4] = angle;
            pose[5] = 0.05f * unit(random);
        }
        for (float& value : points) {
            value = unit(random);
        }
        for (int p = 0; p < kPoints; ++p) {
            for (int v = 0; v < kViewsPerPoint; ++v) {
                Observation observation{(p + 25 * v) % kCameras, p, {}};
                const float* blocks[2] = {cameras.data() + 6 * observation.camera, points.data() + 3 * p};
                BundleReprojection project{kIntrinsics, {0.0f, 0.0f}};
                project(blocks, observation.pixel);
                observation.pixel[0] = -observation.pixel[0];
                observation.pixel[1] = -observation.pixel[1];
                observations.push_back(observation);
            }
        }
    }

    // Registers every observation, groups points (eliminated) before cameras, reorders and lays
    // out the Schur Jacobian: the start of a bundle adjustment run.
    void assemble(keldra::OptimizationProblem& problem, keldra::JacobianMatrix& jacobian,
                  keldra::JacobianRowPointers& rows) {
        problem.reserveOptimizationData(static_cast<std::int32_t>(observations.size()));
        for (const Observation& o : observations) {
            auto* term = new BundleTerm(std::make_unique<BundleReprojection>(
                BundleReprojection{kIntrinsics, {o.pixel[0], o.pixel[1]}}));
            problem.addCostFunction(term, {cameras.data() + 6 * o.camera, points.data() + 3 * o.point}, {6, 3});
        }
        for (int p = 0; p < kPoints; ++p) {
            problem.addParameterToGroup(points.data() + 3 * p, 0);
        }
        for (int c = 0; c < kCameras; ++c) {
            problem.addParameterToGroup(cameras.data() + 6 * c, 1);
        }
        problem.reorderParameterAndCost();
        keldra::JacobianInitializer::initializeSchurSolverJacobian(jacobian, rows, problem);
    }
};

// One evaluation of every term at the problem's working parameters, as a minimiser does it.
void evaluate(const keldra::OptimizationProblem& problem, keldra::JacobianRowPointers* rows, float* residuals) {
    const float* blocks[keldra::OptimizationProblem::kMaxBlocksPerCost];
    for (std::size_t k = 0; k < problem.costFunctions.size(); ++k) {
        const keldra::CostFunction& cost = *problem.costFunctions[k];
        for (std::int32_t j = 0; j < cost.parameterBlockCount; ++j) {
            blocks[j] = problem.parameters.data() + problem.costBlockOffsets[k][static_cast<std::size_t>(j)];
        }
        cost.EvaluateCostFunction(blocks, residuals, rows != nullptr ? (*rows)[k] : nullptr);
        residuals += cost.residualCount;
    }
}

void reportAllocations(benchmark::State& state, std::int64_t before) {
    const std::int64_t made = ovrix::bench::allocationCount.load() - before;
    state.counters["allocations"] =
        benchmark::Counter(static_cast<double>(made), benchmark::Counter::kAvgIterations);
}

void BM_AssembleBundleProblem(benchmark::State& state) {
    Scene scene;
    const std::int64_t before = ovrix::bench::allocationCount.load();
    for (auto _ : state) {
        keldra::OptimizationProblem problem;
        keldra::JacobianMatrix jacobian;
        keldra::JacobianRowPointers rows;
        scene.assemble(problem, jacobian, rows);
        benchmark::DoNotOptimize(jacobian.data());
        state.PauseTiming();  // releasing the problem is not part of assembling it
        problem.reset();
        state.ResumeTiming();
    }
    reportAllocations(state, before);
    state.counters["terms"] = static_cast<double>(scene.observations.size());
}
BENCHMARK(BM_AssembleBundleProblem)->Unit(benchmark::kMillisecond);

void BM_EvaluateBundleProblem(benchmark::State& state) {
    Scene scene;
    keldra::OptimizationProblem problem;
    keldra::JacobianMatrix jacobian;
    keldra::JacobianRowPointers rows;
    scene.assemble(problem, jacobian, rows);
    std::vector<float> residuals(static_cast<std::size_t>(problem.totalResidualCount));
    const bool withJacobian = state.range(0) != 0;
    const std::int64_t before = ovrix::bench::allocationCount.load();
    for (auto _ : state) {
        evaluate(problem, withJacobian ? &rows : nullptr, residuals.data());
        benchmark::DoNotOptimize(residuals.data());
        benchmark::DoNotOptimize(jacobian.data());
    }
    reportAllocations(state, before);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(problem.costFunctions.size()));
}
// 0: residuals only (the cost evaluations of trial steps); 1: residuals and Jacobian rows.
BENCHMARK(BM_EvaluateBundleProblem)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
