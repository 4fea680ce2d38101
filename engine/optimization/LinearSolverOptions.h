#pragma once

#include "engine/optimization/JacobianCell.h"

#include <cstdint>
#include <map>
#include <vector>

namespace keldra {

class OptimizationProblem;

// The structure of a problem from which LinearSolver::create makes a solver, taken after the
// optional reordering. Copied by value: a solver keeps its own copies, so the record and the
// problem may change or go away afterwards. The dense solvers read only `solverType` and
// `parameterCount`.
struct LinearSolverOptions {
    // 0 dense Cholesky, 1 Schur complement; any other value is treated as dense.
    std::int32_t solverType = 0;
    std::int32_t parameterCount = 0;
    // Parameters per group, group 0 (the eliminated group) first. Also called
    // groupParameterCounts.
    std::vector<std::int32_t> groupSizes;
    // The Schur layout: cells by eliminated block position, and the terms without one (also
    // called restCell).
    std::map<std::int32_t, JacobianCell> cells;
    JacobianCell unattachedCell;
    // The problem's block-size summary; -1 where sizes differ or none was seen. "Remaining" is
    // also called "retained", and residualBlockSize residualsPerTerm.
    std::int32_t eliminatedBlockSize = -1;
    std::int32_t remainingBlockSize = -1;
    std::int32_t residualBlockSize = -1;
    std::int32_t maxEliminatedBlockSize = -1;
    std::int32_t maxRemainingBlockSize = -1;
    std::int32_t maxRemainingBlocksPerResidual = -1;
    // How the Schur-complement solver holds its reduced system: 0 chooses by its structure
    // (block-sparse when that pays), 1 dense, 2 block-sparse. fromProblem leaves it at 0.
    std::int32_t reducedSystem = 0;

    // When set, the layout is read from this problem's `cells` and `unattachedCell`, and the two
    // members above stay empty: a minimiser makes its solver from its problem without copying
    // the layout. The problem must outlive only LinearSolver::create.
    const OptimizationProblem* layoutSource = nullptr;

    // The cells and the unattached cell that make the layout.
    const std::map<std::int32_t, JacobianCell>& layoutCells() const;
    const JacobianCell& layoutUnattachedCell() const;

    // The record a minimiser builds for `problem` (reordered first when `solverType` is 1).
    static LinearSolverOptions fromProblem(std::int32_t solverType, const OptimizationProblem& problem);
    // The same record reading the layout from `problem` (layoutSource) instead of a copy.
    static LinearSolverOptions viewOfProblem(std::int32_t solverType, const OptimizationProblem& problem);
};

}  // namespace keldra
