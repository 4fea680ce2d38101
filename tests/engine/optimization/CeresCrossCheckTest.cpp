// Our minimisers against Ceres Solver on one small bundle-adjustment problem: the final costs
// must agree within 1 %. Ceres is optional (OVRIX_HAVE_CERES is defined when the build found it);
// without it the test is skipped with a message.
#include "engine/optimization/Minimizer.h"
#include "engine/optimization/OptimizationProblem.h"
#include "tests/engine/support/BundleScene.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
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

TEST(CeresCrossCheck, BundleCostWithinOnePercentOfCeres) {
    const double reference = ceresFinalCost(test::BundleScene(4, 30, 0.5f));
    ASSERT_GT(reference, 0.0);
    for (const std::int32_t solverType : {1, 0}) {
        SCOPED_TRACE(solverType == 1 ? "Schur complement" : "dense");
        test::BundleScene scene(4, 30, 0.5f);
        OptimizationProblem problem;
        scene.fill(problem);
        Options options;
        options.linearSolverType = solverType;
        options.maxIterations = 100;
        const auto minimizer = Minimizer::create(options, problem.parameterCount);
        Summary summary;
        summary.iterations = 0;
        ASSERT_TRUE(minimizer->minimize(problem, options, summary));
        EXPECT_LT(summary.finalCost, 0.01 * summary.initialCost);
        EXPECT_NEAR(summary.finalCost, reference, 0.01 * reference)
            << "ours " << summary.finalCost << ", Ceres " << reference;
    }
}

#else

TEST(CeresCrossCheck, BundleCostWithinOnePercentOfCeres) {
    GTEST_SKIP() << "Ceres cross-check skipped: libceres-dev is not installed";
}

#endif

}  // namespace
}  // namespace keldra
