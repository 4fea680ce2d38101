// The linear solvers of the minimisers, at the sizes they meet:
// - the Schur-complement solver on a bundle adjustment of 50 cameras and 5,000 points, each
//   point seen by 4 cameras (20,000 two-residual terms): the per-linearisation work (row
//   weights, column scale, column diagonal) and one solve (elimination, reduced Cholesky,
//   back-substitution), as every trial step of a bundle adjustment does it;
// - the dense six-parameter solver of pose-only estimation on 100 points (200 residuals), which
//   runs on every tracked frame, beside OpenCV doing the same (normal equations and Cholesky).
// Each reports time and heap allocations (Eigen's included) per pass.
#include "bench/support/Comparison.h"
#include "engine/optimization/CostFunction.h"
#include "engine/optimization/DenseCholeskySolver.h"
#include "engine/optimization/JacobianInitializer.h"
#include "engine/optimization/OptimizationProblem.h"
#include "engine/optimization/SchurComplementSolver.h"

#include <benchmark/benchmark.h>

#ifdef OVRIX_HAVE_OPENCV
#include <opencv2/core.hpp>
#endif

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int kCameras = 50;
constexpr int kPoints = 5000;
constexpr int kSchurViewsPerPoint = 4;
constexpr int kPosePoints = 100;
// The minimisers' initial trust-region radius in a bundle adjustment.
constexpr float kRadius = 1e4f;

// The solver reads only the Jacobian and residuals; the terms exist for the layout.
class ObservationTerm : public keldra::CostFunction {
public:
    ObservationTerm() : keldra::CostFunction(2) {}
    bool EvaluateCostFunction(const float* const*, float*, float**) const override { return true; }
};

// A reordered bundle problem with its compact Jacobian filled with seeded random derivatives
// where the layout puts derivatives, and random residuals.
struct BundleSystem {
    std::vector<float> cameras = std::vector<float>(6 * kCameras);
    std::vector<float> points = std::vector<float>(3 * kPoints);
    keldra::OptimizationProblem problem;
    keldra::JacobianMatrix jacobian;
    Eigen::VectorXf residuals;

    BundleSystem() {
        problem.reserveOptimizationData(kPoints * kSchurViewsPerPoint);
        for (int p = 0; p < kPoints; ++p) {
            for (int v = 0; v < kSchurViewsPerPoint; ++v) {
                const int camera = (p + 13 * v) % kCameras;
                problem.addCostFunction(new ObservationTerm, {cameras.data() + 6 * camera, points.data() + 3 * p}, {6, 3});
            }
        }
        for (int p = 0; p < kPoints; ++p) {
            problem.addParameterToGroup(points.data() + 3 * p, 0);
        }
        for (int c = 0; c < kCameras; ++c) {
            problem.addParameterToGroup(cameras.data() + 6 * c, 1);
        }
        problem.reorderParameterAndCost();
        keldra::JacobianRowPointers rows;
        keldra::JacobianInitializer::initializeSchurSolverJacobian(jacobian, rows, problem);
        std::mt19937 random(23);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        for (std::size_t k = 0; k < problem.costFunctions.size(); ++k) {
            const keldra::CostFunction& cost = *problem.costFunctions[k];
            for (std::int32_t j = 0; j < cost.parameterBlockCount; ++j) {
                for (std::int32_t r = 0; r < cost.residualCount; ++r) {
                    for (std::int32_t c = 0; c < cost.blockSizes[static_cast<std::size_t>(j)]; ++c) {
                        rows[k][j * cost.residualCount + r][c] = unit(random);
                    }
                }
            }
        }
        residuals.resize(problem.totalResidualCount);
        for (Eigen::Index i = 0; i < residuals.size(); ++i) {
            residuals(i) = unit(random);
        }
    }
};

using BundleSolver = keldra::SchurComplementSolver<2, 3, 6>;
using ovrix::bench::runTimed;
using ovrix::bench::Side;

// Row weights, column scale (reused, as after the first iteration) and the column diagonal:
// what every new linearisation point costs before its first solve.
void BM_SchurLinearisation(benchmark::State& state) {
    BundleSystem system;
    std::unique_ptr<keldra::LinearSolver> solver =
        keldra::LinearSolver::create(keldra::LinearSolverOptions::fromProblem(1, system.problem));
    // Weights and scale of 1 leave J as it is, so every pass does the same work.
    const Eigen::VectorXf weights = Eigen::VectorXf::Ones(system.problem.totalResidualCount);
    Eigen::VectorXf scale = Eigen::VectorXf::Ones(system.problem.parameterCount);
    runTimed(state, "Schur linearisation", Side::Ours, [&] {
        solver->jacobianScalingColWise(system.jacobian, weights);
        solver->jacobianScalingRowWise(system.jacobian, scale, false);
        solver->prepareEquationSystem(system.jacobian, system.residuals);
        benchmark::DoNotOptimize(system.jacobian.data());
    });
}
BENCHMARK(BM_SchurLinearisation)->Unit(benchmark::kMillisecond);

// One trial step: the whole elimination, the 300 x 300 reduced Cholesky and back-substitution.
void BM_SchurSolve(benchmark::State& state) {
    BundleSystem system;
    std::unique_ptr<keldra::LinearSolver> solver =
        keldra::LinearSolver::create(keldra::LinearSolverOptions::fromProblem(1, system.problem));
    if (dynamic_cast<BundleSolver*>(solver.get()) == nullptr) {
        state.SkipWithError("the bundle problem did not get the <2,3,6> solver");
        return;
    }
    solver->prepareEquationSystem(system.jacobian, system.residuals);
    Eigen::VectorXf dx(system.problem.parameterCount);
    if (!solver->solveEquationSystem(kRadius, dx)) {
        state.SkipWithError("the bundle system did not factor");
        return;
    }
    // Warm (the first solve sizes the factor's storage): what the minimiser repeats.
    runTimed(state, "Schur solve", Side::Ours, [&] {
        const bool solved = solver->solveEquationSystem(kRadius, dx);
        benchmark::DoNotOptimize(solved);
        benchmark::DoNotOptimize(dx.data());
    });
    state.counters["terms"] = static_cast<double>(system.problem.costFunctions.size());
    state.counters["reducedSize"] = 6.0 * kCameras;
}
BENCHMARK(BM_SchurSolve)->Unit(benchmark::kMillisecond);

struct PoseSystem {
    keldra::JacobianMatrix jacobian = keldra::JacobianMatrix(2 * kPosePoints, 6);
    Eigen::VectorXf residuals = Eigen::VectorXf(2 * kPosePoints);

    PoseSystem() {
        std::mt19937 random(6);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        for (Eigen::Index i = 0; i < jacobian.size(); ++i) {
            jacobian.data()[i] = unit(random);
        }
        for (Eigen::Index i = 0; i < residuals.size(); ++i) {
            residuals(i) = unit(random);
        }
    }
};

// One pose-estimation iteration: normal equations of 200 residuals, then one damped solve.
void BM_DenseCholesky6(benchmark::State& state) {
    PoseSystem system;
    keldra::LinearSolverOptions options;
    options.parameterCount = 6;
    keldra::DenseCholeskySolver<6> solver(options);
    Eigen::VectorXf dx(6);
    runTimed(state, "pose step", Side::Ours, [&] {
        solver.prepareEquationSystem(system.jacobian, system.residuals);
        const bool solved = solver.solveEquationSystem(kRadius, dx);
        benchmark::DoNotOptimize(solved);
        benchmark::DoNotOptimize(dx.data());
    });
}
BENCHMARK(BM_DenseCholesky6)->Unit(benchmark::kMicrosecond);

#ifdef OVRIX_HAVE_OPENCV
// The same work with OpenCV: J^T J, J^T r, damping, Cholesky solve, into preallocated matrices.
void BM_OpenCv_Cholesky6(benchmark::State& state) {
    PoseSystem system;
    const cv::Mat j(static_cast<int>(system.jacobian.rows()), 6, CV_32F, system.jacobian.data());
    const cv::Mat r(static_cast<int>(system.residuals.size()), 1, CV_32F, system.residuals.data());
    cv::Mat normal(6, 6, CV_32F), damped(6, 6, CV_32F), gradient(6, 1, CV_32F), dx(6, 1, CV_32F);
    const float inverse = 1.0f / kRadius;
    runTimed(state, "pose step", Side::OpenCv, [&] {
        cv::mulTransposed(j, normal, true);
        cv::gemm(j, r, 1.0, cv::noArray(), 0.0, gradient, cv::GEMM_1_T);
        normal.copyTo(damped);
        for (int i = 0; i < 6; ++i) {
            damped.at<float>(i, i) += std::min(std::max(normal.at<float>(i, i), 1e-6f), 1e32f) * inverse;
        }
        const bool solved = cv::solve(damped, gradient, dx, cv::DECOMP_CHOLESKY);
        benchmark::DoNotOptimize(solved);
        benchmark::DoNotOptimize(dx.data);
    });
}
BENCHMARK(BM_OpenCv_Cholesky6)->Unit(benchmark::kMicrosecond);
#else
BENCHMARK(ovrix::bench::skipOpenCv)->Name("BM_OpenCv_Cholesky6");
#endif

}  // namespace
