/*
 * Checks that LinearSolver::create returns the SchurComplementSolver or DenseCholeskySolver
 * instantiation that matches the sizes in LinearSolverOptions, and falls back to the -1
 * instantiation when no specialised one matches. A parameterised table drives the factory test:
 * each row sets the solver type and sizes and names the concrete type it expects back. A second
 * test builds options with LinearSolverOptions::fromProblem from a reordered OptimizationProblem,
 * then passes them to the same factory.
 */
#include "engine/optimization/LinearSolver.h"

#include "engine/optimization/CostFunction.h"
#include "engine/optimization/DenseCholeskySolver.h"
#include "engine/optimization/OptimizationProblem.h"
#include "engine/optimization/ParameterStructure.h"
#include "engine/optimization/SchurComplementSolver.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace keldra {
namespace {

// Tests the dynamic type, so it passes only when the solver is exactly that instantiation or
// derives from it. Each table row stores one instantiation of this as its expected check.
template <typename Solver>
bool is(const LinearSolver& solver) {
    return dynamic_cast<const Solver*>(&solver) != nullptr;
}

// A size of -1 is what the case names call mixed, and it selects the -1 template argument. Solver
// type 1 asks for Schur, 0 for dense, and any other value yields the generic dense solver.
struct FactoryCase {
    std::string name;
    std::int32_t solverType;
    std::int32_t parameterCount;
    std::int32_t residualBlockSize;
    std::int32_t eliminatedBlockSize;
    std::int32_t remainingBlockSize;
    bool (*expected)(const LinearSolver&);
};

// Makes gtest print a failing case by its name instead of its raw bytes.
void PrintTo(const FactoryCase& c, std::ostream* out) { *out << c.name; }

std::vector<FactoryCase> factoryCases() {
    return {
        {"Schur_2_3_3", 1, 12, 2, 3, 3, &is<SchurComplementSolver<2, 3, 3>>},
        {"Schur_2_3_6", 1, 12, 2, 3, 6, &is<SchurComplementSolver<2, 3, 6>>},
        {"Schur_2_3_mixed", 1, 12, 2, 3, -1, &is<SchurComplementSolver<2, 3, -1>>},
        {"Schur_mixed_6_3", 1, 12, -1, 6, 3, &is<SchurComplementSolver<-1, 6, 3>>},
        {"Schur_mixed_3_6", 1, 12, -1, 3, 6, &is<SchurComplementSolver<-1, 3, 6>>},
        {"Schur_2_6_3_IsGeneric", 1, 12, 2, 6, 3, &is<SchurComplementSolver<-1, -1, -1>>},
        {"Schur_1_3_6_IsGeneric", 1, 12, 1, 3, 6, &is<SchurComplementSolver<-1, -1, -1>>},
        {"Schur_2_3_4_IsGeneric", 1, 12, 2, 3, 4, &is<SchurComplementSolver<-1, -1, -1>>},
        {"Schur_mixed_IsGeneric", 1, 12, -1, -1, -1, &is<SchurComplementSolver<-1, -1, -1>>},
        {"Dense_7", 0, 7, 2, 3, 6, &is<DenseCholeskySolver<7>>},
        // The Schur sizes do not matter to a dense request.
        {"Dense_6_WithSchurSizes", 0, 6, 2, 3, 6, &is<DenseCholeskySolver<6>>},
        {"Dense_4", 0, 4, 2, 3, 6, &is<DenseCholeskySolver<-1>>},
        {"Dense_0", 0, 0, -1, -1, -1, &is<DenseCholeskySolver<-1>>},
        {"OtherType_2_IsDense", 2, 6, 2, 3, 6, &is<DenseCholeskySolver<-1>>},
        {"OtherType_Negative_IsDense", -1, 7, 2, 3, 6, &is<DenseCholeskySolver<-1>>},
    };
}

class Factory : public ::testing::TestWithParam<FactoryCase> {};

TEST_P(Factory, MakesTheSolverOfTheSizes) {
    const FactoryCase& c = GetParam();
    LinearSolverOptions options;
    options.solverType = c.solverType;
    options.parameterCount = c.parameterCount;
    // These fields stay fixed across the table, so only the per-case fields can change which
    // instantiation the factory picks.
    options.groupSizes = {3, 9};
    options.residualBlockSize = c.residualBlockSize;
    options.eliminatedBlockSize = c.eliminatedBlockSize;
    options.remainingBlockSize = c.remainingBlockSize;
    options.maxEliminatedBlockSize = 6;
    options.maxRemainingBlockSize = 6;
    options.maxRemainingBlocksPerResidual = 1;
    const std::unique_ptr<LinearSolver> solver = LinearSolver::create(options);
    // Stops here on null, so the dereference on the next line never happens.
    ASSERT_NE(solver, nullptr);
    EXPECT_TRUE(c.expected(*solver));
}

// Uses each row's name as its test name, so each case in the output reads as the name in the
// table.
INSTANTIATE_TEST_SUITE_P(Table, Factory, ::testing::ValuesIn(factoryCases()),
                         [](const ::testing::TestParamInfo<FactoryCase>& info) { return info.param.name; });

class TwoResidualTerm : public CostFunction {
public:
    TwoResidualTerm() : CostFunction(2) {}
    // Writes no residuals and just reports success, because the test only reads the problem's
    // structure.
    bool EvaluateCostFunction(const float* const*, float*, float**) const override { return true; }
};

// A minimiser builds the options from its reordered problem: the fields carry over one to one,
// and a bundle-shaped problem gets the <2,3,6> member.
TEST(LinearSolverOptions, FromAReorderedProblem) {
    float point[3] = {};
    float constantPoint[3] = {};
    float camera[6] = {};
    OptimizationProblem problem;
    ASSERT_TRUE(problem.addCostFunction(new TwoResidualTerm, {camera, constantPoint}, {6, 3}));
    ASSERT_TRUE(problem.addCostFunction(new TwoResidualTerm, {camera, point}, {6, 3}));
    ASSERT_TRUE(problem.addParameterToGroup(constantPoint, 0));
    ASSERT_TRUE(problem.addParameterToGroup(point, 0));
    ASSERT_TRUE(problem.addParameterToGroup(camera, 1));
    // Marks the second parameter block constant before reordering, which affects the cells and
    // sizes that the expectations below check.
    problem.parameterBlocks[1]->constant = true;
    ASSERT_TRUE(problem.reorderParameterAndCost());

    // The first argument becomes solverType, as the next check confirms.
    const LinearSolverOptions options = LinearSolverOptions::fromProblem(1, problem);
    EXPECT_EQ(options.solverType, 1);
    EXPECT_EQ(options.parameterCount, 12);
    EXPECT_EQ(options.groupSizes, (std::vector<std::int32_t>{6, 6}));
    ASSERT_EQ(options.cells.size(), 1u);
    EXPECT_EQ(options.cells.at(1).eliminatedOffset, 3);
    EXPECT_EQ(options.cells.at(1).remainingBlocks, (JacobianCell::BlockColumns{{6, 6}}));
    // One residual lands outside cell 1, and its two rows are counted in the unattached cell.
    EXPECT_EQ(options.unattachedCell.rowCount, 2);
    EXPECT_EQ(options.residualBlockSize, 2);
    EXPECT_EQ(options.eliminatedBlockSize, 3);
    EXPECT_EQ(options.remainingBlockSize, 6);
    // Derived from this problem, so here it is 3, unlike the fixed 6 that the factory test sets.
    EXPECT_EQ(options.maxEliminatedBlockSize, 3);
    EXPECT_EQ(options.maxRemainingBlockSize, 6);
    EXPECT_EQ(options.maxRemainingBlocksPerResidual, 1);
    // Sizes 2, 3 and 6 match a specialised instantiation, so the options from the problem select
    // it end to end.
    EXPECT_TRUE((is<SchurComplementSolver<2, 3, 6>>(*LinearSolver::create(options))));
}

}  // namespace
}  // namespace keldra
