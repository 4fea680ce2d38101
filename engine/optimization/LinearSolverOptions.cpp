#include "engine/optimization/LinearSolverOptions.h"

#include "engine/optimization/OptimizationProblem.h"

namespace keldra {

const std::map<std::int32_t, JacobianCell>& LinearSolverOptions::layoutCells() const {
    return layoutSource != nullptr ? layoutSource->cells : cells;
}

const JacobianCell& LinearSolverOptions::layoutUnattachedCell() const {
    return layoutSource != nullptr ? layoutSource->unattachedCell : unattachedCell;
}

LinearSolverOptions LinearSolverOptions::viewOfProblem(std::int32_t solverType, const OptimizationProblem& problem) {
    LinearSolverOptions options;
    options.solverType = solverType;
    options.parameterCount = problem.parameterCount;
    options.groupSizes = problem.groupSizes;
    options.layoutSource = &problem;
    options.eliminatedBlockSize = problem.eliminatedBlockSize;
    options.remainingBlockSize = problem.remainingBlockSize;
    options.residualBlockSize = problem.residualBlockSize;
    options.maxEliminatedBlockSize = problem.maxEliminatedBlockSize;
    options.maxRemainingBlockSize = problem.maxRemainingBlockSize;
    options.maxRemainingBlocksPerResidual = problem.maxRemainingBlocksPerResidual;
    return options;
}

LinearSolverOptions LinearSolverOptions::fromProblem(std::int32_t solverType, const OptimizationProblem& problem) {
    LinearSolverOptions options = viewOfProblem(solverType, problem);
    options.layoutSource = nullptr;
    options.cells = problem.cells;
    options.unattachedCell = problem.unattachedCell;
    return options;
}

}  // namespace keldra
