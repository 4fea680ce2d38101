// Bundle adjustment problems: C cameras and P points, each point seen by 4 cameras (4 P
// two-residual terms).
//
// At 100 cameras and 10,000 points: assembling the problem, what a minimiser run starts with
// (registration, grouping, reordering, the Schur layout), and evaluating it, what every one of its
// iterations does (residuals and Jacobian rows of every term, through automatic derivatives).
// Both report time and heap allocations per pass.
//
// BM_BundleAdjust/C/P (the smallest, 10 cameras and 1000 points, is the size the sanitizer test
// run can afford): our Levenberg-Marquardt with the Schur-complement solver on a problem built
// once from a perturbed start, run again from that start in every benchmark iteration (the
// problem and the minimiser are kept), ten iterations per run. Counters: "ms/iteration" (time per
// minimiser iteration), "allocs/run" (heap allocations of a warm run), "peak MB" (the most heap
// memory in use, above what was in use before, while the problem was built and run twice).
// Where Ceres is installed, its DENSE_SCHUR and SPARSE_SCHUR solves of the same problem (same
// terms in double precision, points eliminated, one thread, ten iterations) run in turns with
// ours, with the same counters under their names and "ours/<solver>" comparing the times per
// iteration.
#include "bench/support/AllocationCounter.h"
#include "bench/support/SmokeRun.h"
#include "engine/camera/CameraModel.h"
#include "engine/optimization/CostFunctionWithAutoDiff.h"
#include "engine/optimization/JacobianInitializer.h"
#include "engine/optimization/Minimizer.h"
#include "engine/optimization/OptimizationProblem.h"
#include "engine/optimization/Options.h"
#include "engine/optimization/ParameterStructure.h"
#include "engine/optimization/PinholeProjection.h"
#include "engine/optimization/PseudoSE3Parameterization.h"
#include "engine/optimization/ReprojectionError3DWithPoints.h"
#include "engine/optimization/Rotation.h"
#include "engine/optimization/Summary.h"
#include "tests/engine/support/BundleScene.h"

#include <benchmark/benchmark.h>

#ifdef OVRIX_HAVE_CERES
#include "tests/engine/support/CeresReprojection.h"

#include <ceres/ceres.h>
#endif

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kViewsPerPoint = 4;
constexpr int kIterationsPerRun = 10;
// The intrinsics of the Ceres terms (focal length, principal point).
const float kIntrinsics[3] = {keldra::test::BundleScene::kFocal, keldra::test::BundleScene::kCx,
                              keldra::test::BundleScene::kCy};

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

// Cameras looking at a cloud of points; observations are exact projections (noisy ones with
// Sighting::Band). The blocks start perturbed from the true values (`start` keeps the perturbed
// values for reruns).
struct Scene {
    // Which cameras see a point: Spread, four cameras 25 apart (around the ring of cameras);
    // Band, 2 to 8 consecutive cameras from a drawn first one, measured with 0.5 px of noise
    // (a map grown along a path: its reduced camera system is block-banded).
    enum class Sighting { Spread, Band };
    static constexpr int kMaxBand = 8;

    int cameraCount;
    int pointCount;
    std::vector<float> cameras;  // 6 per camera
    std::vector<float> points;   // 3 per point
    std::vector<Observation> observations;
    std::vector<float> startCameras;
    std::vector<float> startPoints;

    Scene(int cameraCount, int pointCount, Sighting sighting = Sighting::Spread)
        : cameraCount(cameraCount), pointCount(pointCount), cameras(6 * static_cast<std::size_t>(cameraCount)),
          points(3 * static_cast<std::size_t>(pointCount)) {
        std::mt19937 random(22);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        for (int c = 0; c < cameraCount; ++c) {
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
        observations.reserve(static_cast<std::size_t>(pointCount) *
                             (sighting == Sighting::Band ? kMaxBand : kViewsPerPoint));
        std::normal_distribution<float> noise(0.0f, 0.5f);
        for (int p = 0; p < pointCount; ++p) {
            const int views = sighting == Sighting::Band ? std::min(2 + p % (kMaxBand - 1), cameraCount) : kViewsPerPoint;
            const int first = sighting == Sighting::Band
                                  ? std::uniform_int_distribution<int>(0, cameraCount - views)(random)
                                  : 0;
            for (int v = 0; v < views; ++v) {
                const int camera = sighting == Sighting::Band ? first + v : (p + 25 * v) % cameraCount;
                Observation observation{camera, p, {}};
                const float* blocks[2] = {cameras.data() + 6 * observation.camera, points.data() + 3 * p};
                BundleReprojection project{kIntrinsics, {0.0f, 0.0f}};
                project(blocks, observation.pixel);
                observation.pixel[0] = -observation.pixel[0];
                observation.pixel[1] = -observation.pixel[1];
                if (sighting == Sighting::Band) {
                    observation.pixel[0] += noise(random);
                    observation.pixel[1] += noise(random);
                }
                observations.push_back(observation);
            }
        }
        for (std::size_t i = 0; i < cameras.size(); ++i) {
            cameras[i] += (i % 6 < 3 ? 0.02f : 0.002f) * unit(random);
        }
        for (float& value : points) {
            value += 0.02f * unit(random);
        }
        startCameras = cameras;
        startPoints = points;
    }

    // Registers every observation, groups points (eliminated) before cameras, reorders and lays
    // out the Schur Jacobian: the start of a bundle adjustment run.
    void assemble(keldra::OptimizationProblem& problem, keldra::JacobianMatrix& jacobian,
                  keldra::JacobianRowPointers& rows) {
        build(problem);
        problem.reorderParameterAndCost();
        keldra::JacobianInitializer::initializeSchurSolverJacobian(jacobian, rows, problem);
    }

    // Registers every observation and groups points (eliminated) before cameras.
    void build(keldra::OptimizationProblem& problem) {
        problem.reserveOptimizationData(static_cast<std::int32_t>(observations.size()));
        for (const Observation& o : observations) {
            auto* term = new BundleTerm(std::make_unique<BundleReprojection>(
                BundleReprojection{kIntrinsics, {o.pixel[0], o.pixel[1]}}));
            problem.addCostFunction(term, {cameras.data() + 6 * o.camera, points.data() + 3 * o.point}, {6, 3});
        }
        for (int p = 0; p < pointCount; ++p) {
            problem.addParameterToGroup(points.data() + 3 * p, 0);
        }
        for (int c = 0; c < cameraCount; ++c) {
            problem.addParameterToGroup(cameras.data() + 6 * c, 1);
        }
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
    Scene scene(100, 10000);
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
    Scene scene(100, 10000);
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

// One way of solving a scene: built once, run again from the scene's start values.
struct Solving {
    std::string name;
    std::function<void()> build;
    std::function<int()> run;  // returns the iterations made
    double peakMegabytes = 0.0;
    double seconds = 0.0;
    std::int64_t iterations = 0;
    std::int64_t allocations = 0;
};

// Cameras held in the whole solves: they fix the frame, as the first keyframes of a map do.
constexpr int kHeldCameras = 2;
constexpr int kMaxSolveIterations = 50;

// Our minimiser on the scene: Levenberg-Marquardt, Schur-complement solver. Ten iterations
// whatever the progress, or with `whole` a solve to convergence under the default tolerances
// (at most 50 iterations, the first cameras held). With `closedForm` the terms are the bundle
// adjuster's own (closed-form derivatives, each pose stepped by its rule, the rotation from the
// left, its matrix shared with its terms), else the automatically differentiated ones above.
struct OurSolving {
    Scene& scene;
    bool whole;
    bool closedForm;
    keldra::OptimizationProblem problem;
    keldra::Options options;
    std::unique_ptr<keldra::Minimizer> minimizer;
    keldra::Summary summary;
    keldra::CameraModel_<float> camera;
    std::vector<std::array<float, 9>> rotations;

    explicit OurSolving(Scene& scene, bool whole = false, bool closedForm = false)
        : scene(scene), whole(whole), closedForm(closedForm) {
        options.linearSolverType = 1;
        if (whole) {
            options.maxIterations = kMaxSolveIterations;
            return;
        }
        options.maxIterations = kIterationsPerRun + 1;
        options.gradientTolerance = 0.0f;
        options.parameterTolerance = 0.0f;
        options.minStepNorm = 0.0f;
        options.minCost = 0.0f;
        options.functionTolerance = 0.0f;
    }

    void build() {
        if (closedForm) {
            buildClosedForm();
        } else {
            scene.build(problem);
        }
        for (keldra::ParameterStructure* block : problem.parameterBlocks) {
            block->constant = whole && block->values < scene.cameras.data() + 6 * kHeldCameras &&
                              block->values >= scene.cameras.data();
        }
        minimizer = keldra::Minimizer::create(options, problem.parameterCount);
    }

    void buildClosedForm() {
        using keldra::test::BundleScene;
        camera.setupCameraWithParams(640, 480, {BundleScene::kFocal, BundleScene::kFocal, BundleScene::kCx, BundleScene::kCy},
                                     keldra::DistortionMode::None);
        rotations.resize(static_cast<std::size_t>(scene.cameraCount));
        problem.reserveOptimizationData(static_cast<std::int32_t>(scene.observations.size()));
        for (const Observation& o : scene.observations) {
            auto* term = new keldra::ReprojectionError3DWithPoints();
            term->camera = &camera;
            term->measurement[0] = o.pixel[0];
            term->measurement[1] = o.pixel[1];
            term->principalPoint = &camera.projCenter[0];
            term->focalLength = &camera.focalLength[0];
            term->rotation = rotations[static_cast<std::size_t>(o.camera)].data();
            problem.addCostFunction(term, {scene.cameras.data() + 6 * o.camera, scene.points.data() + 3 * o.point},
                                    {6, 3});
        }
        for (int p = 0; p < scene.pointCount; ++p) {
            problem.addParameterToGroup(scene.points.data() + 3 * p, 0);
        }
        for (int c = 0; c < scene.cameraCount; ++c) {
            float* pose = scene.cameras.data() + 6 * c;
            problem.setParameterUpdate(new keldra::PseudoSE3Parameterization(rotations[static_cast<std::size_t>(c)].data()),
                                       pose);
            problem.addParameterToGroup(pose, 1);
        }
    }

    int run() {
        // The problem's working copy holds the start values again (blocks are written back).
        std::copy(scene.startCameras.begin(), scene.startCameras.end(), scene.cameras.begin());
        std::copy(scene.startPoints.begin(), scene.startPoints.end(), scene.points.begin());
        for (std::size_t c = 0; c < rotations.size(); ++c) {
            keldra::AngleAxisToRotationMatrix(scene.cameras.data() + 6 * c + 3,
                                              keldra::MatrixAdapter<float, 3, 1>(rotations[c].data()));
        }
        auto working = problem.parameters.begin();
        for (const keldra::ParameterStructure* block : problem.parameterBlocks) {
            working = std::copy(block->values, block->values + block->size, working);
        }
        summary = keldra::Summary();
        summary.iterations = 0;
        minimizer->minimize(problem, options, summary);
        return summary.iterations;
    }
};

#ifdef OVRIX_HAVE_CERES

// Ceres on the same terms in double precision, points eliminated, one thread, ten iterations
// whatever the progress (its tolerances at 0).
struct CeresSolving {
    Scene& scene;
    ceres::LinearSolverType type;
    std::vector<double> cameras;
    std::vector<double> points;
    std::unique_ptr<ceres::Problem> problem;
    ceres::Solver::Options options;

    bool whole;
    ceres::Solver::Summary summary;

    // `whole`: to convergence under our default tolerances (at most 50 iterations), the first
    // cameras held, as OurSolving's whole solve.
    CeresSolving(Scene& scene, ceres::LinearSolverType type, bool whole = false)
        : scene(scene), type(type), whole(whole) {}

    void build() {
        cameras.assign(scene.startCameras.begin(), scene.startCameras.end());
        points.assign(scene.startPoints.begin(), scene.startPoints.end());
        problem = std::make_unique<ceres::Problem>();
        for (const Observation& o : scene.observations) {
            problem->AddResidualBlock(new ceres::AutoDiffCostFunction<keldra::test::CeresReprojection, 2, 6, 3>(
                                          new keldra::test::CeresReprojection{o.pixel[0], o.pixel[1]}),
                                      nullptr, cameras.data() + 6 * o.camera, points.data() + 3 * o.point);
        }
        auto* ordering = new ceres::ParameterBlockOrdering;
        for (int p = 0; p < scene.pointCount; ++p) {
            ordering->AddElementToGroup(points.data() + 3 * p, 0);
        }
        for (int c = 0; c < scene.cameraCount; ++c) {
            ordering->AddElementToGroup(cameras.data() + 6 * c, 1);
        }
        options.linear_solver_ordering.reset(ordering);
        options.linear_solver_type = type;
        options.num_threads = 1;
        options.logging_type = ceres::SILENT;
        if (whole) {
            const keldra::Options ours;
            options.max_num_iterations = kMaxSolveIterations;
            options.function_tolerance = ours.functionTolerance;
            options.gradient_tolerance = ours.gradientTolerance;
            options.parameter_tolerance = ours.parameterTolerance;
            for (int c = 0; c < kHeldCameras; ++c) {
                problem->SetParameterBlockConstant(cameras.data() + 6 * c);
            }
            return;
        }
        options.max_num_iterations = kIterationsPerRun;
        options.function_tolerance = 0.0;
        options.gradient_tolerance = 0.0;
        options.parameter_tolerance = 0.0;
    }

    int run() {
        std::transform(scene.startCameras.begin(), scene.startCameras.end(), cameras.begin(),
                       [](float value) { return static_cast<double>(value); });
        std::transform(scene.startPoints.begin(), scene.startPoints.end(), points.begin(),
                       [](float value) { return static_cast<double>(value); });
        ceres::Solve(options, problem.get(), &summary);
        return summary.num_successful_steps + summary.num_unsuccessful_steps;
    }
};

#endif

// Peak memory of each solving (built and run twice, one at a time), then every benchmark
// iteration runs each once, in turns, each first in turn; the benchmark's time is the first's.
void runInTurns(benchmark::State& state, std::vector<Solving>& solvings) {
    for (Solving& solving : solvings) {
        const std::int64_t before = ovrix::bench::restartHeapPeak();
        solving.build();
        solving.run();
        solving.run();
        solving.peakMegabytes = static_cast<double>(ovrix::bench::heapPeakBytes.load() - before) / 1e6;
    }
    std::size_t first = 0;
    for (auto _ : state) {
        double oursSeconds = 0.0;
        for (std::size_t k = 0; k < solvings.size(); ++k) {
            Solving& solving = solvings[(first + k) % solvings.size()];
            const std::int64_t allocations = ovrix::bench::allocationCount.load();
            const auto start = std::chrono::steady_clock::now();
            solving.iterations += solving.run();
            const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
            solving.allocations += ovrix::bench::allocationCount.load() - allocations;
            solving.seconds += elapsed.count();
            if (&solving == &solvings.front()) {
                oursSeconds = elapsed.count();
            }
        }
        state.SetIterationTime(oursSeconds);
        first = (first + 1) % solvings.size();
    }
}

// Arguments: cameras, points.
void BM_BundleAdjust(benchmark::State& state) {
    Scene scene(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    OurSolving ours(scene);
    std::vector<Solving> solvings;
    solvings.push_back({"ours", [&] { ours.build(); }, [&] { return ours.run(); }});
#ifdef OVRIX_HAVE_CERES
    CeresSolving dense(scene, ceres::DENSE_SCHUR);
    CeresSolving sparse(scene, ceres::SPARSE_SCHUR);
    solvings.push_back({"DENSE_SCHUR", [&] { dense.build(); }, [&] { return dense.run(); }});
    solvings.push_back({"SPARSE_SCHUR", [&] { sparse.build(); }, [&] { return sparse.run(); }});
#else
    state.SetLabel("Ceres not installed: no comparison");
#endif
    runInTurns(state, solvings);

    const double runs = std::max<double>(1.0, static_cast<double>(state.iterations()));
    const auto perIteration = [](const Solving& solving) {
        return solving.iterations > 0 ? 1e3 * solving.seconds / static_cast<double>(solving.iterations) : 0.0;
    };
    for (const Solving& solving : solvings) {
        const std::string prefix = &solving == &solvings.front() ? "" : solving.name + " ";
        state.counters[prefix + "ms/iteration"] = perIteration(solving);
        state.counters[prefix + "peak MB"] = solving.peakMegabytes;
        state.counters[prefix + "allocs/run"] = static_cast<double>(solving.allocations) / runs;
        if (&solving != &solvings.front() && perIteration(solving) > 0.0) {
            state.counters["ours/" + solving.name] = perIteration(solvings.front()) / perIteration(solving);
        }
    }
    state.counters["terms"] = static_cast<double>(scene.observations.size());
}
BENCHMARK(BM_BundleAdjust)
    ->Args({10, 1000})
    ->Args({100, 10000})
    ->Args({200, 20000})
    ->Args({400, 50000})
    ->Iterations(ovrix::bench::fixedIterations(3))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// BM_BundleSolve/C/P: whole solves of a banded scene (each point seen by 2 to 8 consecutive
// cameras, 0.5 px noise, the first two cameras held) to convergence under the default
// tolerances: ours as the bundle adjuster runs it (closed-form terms, pose rule), ours with the
// automatically differentiated terms ("autodiff"), and Ceres' SPARSE_SCHUR on the same
// residuals in double precision, in turns. Counters per solving: "ms/solve", "iterations",
// "final cost", "peak MB" (building and two solves); "ours/<name>" and "peak ours/<name>" the
// ratios of time and peak memory.
void BM_BundleSolve(benchmark::State& state) {
    Scene scene(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), Scene::Sighting::Band);
    OurSolving ours(scene, true, true);
    OurSolving autodiff(scene, true, false);
    std::vector<Solving> solvings;
    std::vector<std::function<double()>> finalCosts;
    solvings.push_back({"ours", [&] { ours.build(); }, [&] { return ours.run(); }});
    finalCosts.emplace_back([&] { return static_cast<double>(ours.summary.finalCost); });
    solvings.push_back({"autodiff", [&] { autodiff.build(); }, [&] { return autodiff.run(); }});
    finalCosts.emplace_back([&] { return static_cast<double>(autodiff.summary.finalCost); });
#ifdef OVRIX_HAVE_CERES
    CeresSolving sparse(scene, ceres::SPARSE_SCHUR, true);
    solvings.push_back({"SPARSE_SCHUR", [&] { sparse.build(); }, [&] { return sparse.run(); }});
    finalCosts.emplace_back([&] { return sparse.summary.final_cost; });
#else
    state.SetLabel("Ceres not installed: no comparison");
#endif
    runInTurns(state, solvings);

    const double runs = std::max<double>(1.0, static_cast<double>(state.iterations()));
    for (std::size_t k = 0; k < solvings.size(); ++k) {
        const Solving& solving = solvings[k];
        const std::string prefix = k == 0 ? "" : solving.name + " ";
        state.counters[prefix + "ms/solve"] = 1e3 * solving.seconds / runs;
        state.counters[prefix + "iterations"] = static_cast<double>(solving.iterations) / runs;
        state.counters[prefix + "final cost"] = finalCosts[k]();
        state.counters[prefix + "peak MB"] = solving.peakMegabytes;
        if (k > 0 && solving.seconds > 0.0) {
            state.counters["ours/" + solving.name] = solvings.front().seconds / solving.seconds;
            state.counters["peak ours/" + solving.name] = solvings.front().peakMegabytes / solving.peakMegabytes;
        }
    }
    state.counters["terms"] = static_cast<double>(scene.observations.size());
}
BENCHMARK(BM_BundleSolve)
    ->Args({10, 1000})
    ->Args({200, 20000})
    ->Args({400, 50000})
    ->Args({800, 20000})
    ->Iterations(ovrix::bench::fixedIterations(3))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
