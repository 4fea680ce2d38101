// Our minimisers against Ceres Solver on bundle-adjustment problems: the final costs must agree
// within 1 %. Beside a small problem where every camera sees every point, a long row of cameras
// each point seen by three of them: the frame held by one camera only, so scale and the far end
// are barely constrained, and the reduced camera system is block-banded (factored sparsely). Ceres is optional (OVRIX_HAVE_CERES is defined when the build found it);
// without it the test is skipped with a message.
#include "engine/optimization/LevenbergMarquardt.h"
#include "engine/optimization/LinearSolver.h"
#include "engine/optimization/LinearSolverOptions.h"
#include "engine/optimization/Minimizer.h"
#include "engine/optimization/OptimizationProblem.h"
#include "engine/optimization/SchurComplementSolver.h"
#include "tests/engine/support/BundleScene.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#if defined(OVRIX_HAVE_CERES)
#include "tests/engine/support/CeresReprojection.h"

#include <ceres/ceres.h>
#endif

namespace keldra {
namespace {

#if defined(OVRIX_HAVE_CERES)

double ceresFinalCost(const test::BundleScene& scene) {
    std::vector<std::array<double, 6>> poses(scene.poses.size());
    std::vector<std::array<double, 3>> points(scene.points.size());
    ceres::Problem problem;
    for (std::size_t j = 0; j < points.size(); ++j) {
        for (std::size_t k = 0; k < 3; ++k) {
            points[j][k] = scene.points[j][k];
        }
        for (std::size_t i = 0; i < poses.size(); ++i) {
            if (!scene.sees(i, j)) {
                continue;
            }
            const auto& m = scene.measurement(i, j);
            problem.AddResidualBlock(new ceres::AutoDiffCostFunction<test::CeresReprojection, 2, 6, 3>(
                                         new test::CeresReprojection{m[0], m[1]}),
                                     nullptr, poses[i].data(), points[j].data());
        }
    }
    for (std::size_t i = 0; i < poses.size(); ++i) {
        for (std::size_t k = 0; k < 6; ++k) {
            poses[i][k] = scene.poses[i][k];
        }
    }
    problem.SetParameterBlockConstant(poses[0].data());

    const ceres::Solver::Options options = test::convergedCeresOptions(ceres::DENSE_SCHUR);
    ceres::Solver::Summary summary;
    ceres::Solve(options, &problem, &summary);
    EXPECT_TRUE(summary.IsSolutionUsable()) << summary.BriefReport();
    return summary.final_cost;
}

// Levenberg-Marquardt with the Schur-complement solver holding its reduced system dense (1) or
// block-sparse (2) whatever its structure: the solver is made for the reordered problem up front,
// and the run keeps it, as it keeps any solver made for the same layout.
class ReducedSystemMinimizer : public LevenbergMarquardt<-1> {
public:
    ReducedSystemMinimizer(OptimizationProblem& problem, std::int32_t reducedSystem) {
        EXPECT_TRUE(problem.reorderParameterAndCost());
        LinearSolverOptions options = LinearSolverOptions::fromProblem(1, problem);
        options.reducedSystem = reducedSystem;
        linearSolver = LinearSolver::create(std::move(options));
        solverType_ = 1;
        solverSize_ = problem.parameterCount;
    }
};

TEST(CeresCrossCheck, BundleCostWithinOnePercentOfCeres) {
    struct Case {
        const char* name;
        int cameras;
        int points;
        int band;
        bool sparse;  // whether the Schur-complement solver factors its reduced system sparsely
        int firstWay;
    };
    // 0, 1: dense or Schur-complement solver, its own choice of reduced system; 2, 3: the
    // Schur-complement solver with a dense or a block-sparse reduced system.
    const char* const ways[] = {"dense", "Schur complement", "Schur complement, dense S", "Schur complement, sparse S"};
    // The long row leaves the dense solver out: its normal equations over every point are what
    // the Schur complement is there to avoid.
    for (const Case& c : {Case{"every camera sees every point", 4, 30, 0, false, 0},
                          Case{"long row, three cameras a point", 18, 60, 3, true, 1}}) {
        SCOPED_TRACE(c.name);
        const double reference = ceresFinalCost(test::BundleScene(c.cameras, c.points, 0.5f, 24, c.band));
        ASSERT_GT(reference, 0.0);
        float finalCosts[4] = {};
        for (int way = c.firstWay; way < 4; ++way) {
            SCOPED_TRACE(ways[way]);
            test::BundleScene scene(c.cameras, c.points, 0.5f, 24, c.band);
            OptimizationProblem problem;
            scene.fill(problem);
            Options options;
            options.linearSolverType = way == 0 ? 0 : 1;
            options.maxIterations = 100;
            std::unique_ptr<Minimizer> minimizer = way < 2 ? Minimizer::create(options, problem.parameterCount)
                                                           : std::make_unique<ReducedSystemMinimizer>(problem, way - 1);
            Summary summary;
            summary.iterations = 0;
            ASSERT_TRUE(minimizer->minimize(problem, options, summary));
            EXPECT_LT(summary.finalCost, 0.01 * summary.initialCost);
            EXPECT_NEAR(summary.finalCost, reference, 0.01 * reference)
                << "ours " << summary.finalCost << ", Ceres " << reference;
            if (way > 0) {
                using Schur = SchurComplementSolver<2, 3, 6>;
                const auto& solver = dynamic_cast<const Schur&>(*dynamic_cast<LevenbergMarquardt<-1>&>(*minimizer).linearSolver);
                const bool expectSparse = way == 1 ? c.sparse : way == 3;
                EXPECT_EQ(solver.sparseReduced != nullptr, expectSparse);
            }
            finalCosts[way] = summary.finalCost;
        }
        // The two factorisations of the reduced system end at the same optimum.
        EXPECT_NEAR(finalCosts[3], finalCosts[2], 1e-6 * finalCosts[2]);
    }
}

#else

TEST(CeresCrossCheck, BundleCostWithinOnePercentOfCeres) {
    GTEST_SKIP() << "Ceres cross-check skipped: libceres-dev is not installed";
}

#endif

}  // namespace
}  // namespace keldra
