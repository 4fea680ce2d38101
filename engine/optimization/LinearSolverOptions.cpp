#include "engine/optimization/LinearSolverOptions.h"

#include "engine/optimization/OptimizationProblem.h"

namespace keldra {

LinearSolverOptions LinearSolverOptions::fromProblem(std::int32_t solverType, const OptimizationProblem& problem) {
    LinearSolverOptions options;
    options.solverType = solverType;
    options.parameterCount = problem.parameterCount;
    options.groupSizes = problem.groupSizes;
    options.cells = problem.cells;
    options.unattachedCell = problem.unattachedCell;
    options.eliminatedBlockSize = problem.eliminatedBlockSize;
    options.remainingBlockSize = problem.remainingBlockSize;
    options.residualBlockSize = problem.residualBlockSize;
    options.maxEliminatedBlockSize = problem.maxEliminatedBlockSize;
    options.maxRemainingBlockSize = problem.maxRemainingBlockSize;
    options.maxRemainingBlocksPerResidual = problem.maxRemainingBlocksPerResidual;
    return options;
}

}  // namespace keldra
