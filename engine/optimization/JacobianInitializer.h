#pragma once

#include "engine/optimization/JacobianMatrix.h"
#include "engine/optimization/JacobianRowPointers.h"

namespace keldra {

class OptimizationProblem;

// Lays out the minimisers' Jacobian for a problem and says where each term writes its rows.
// Rows follow the problem's `costFunctions`, each term's residual rows consecutive. Both layouts
// replace the table and zero the matrix's rows they use; a minimiser builds one per run, after
// the optional reordering and before it creates its linear solver.
class JacobianInitializer {
public:
    // One column per parameter in the problem's parameter order (totalResidualCount x
    // parameterCount); a block's derivatives start at its offset in `parameters`, so every
    // element no term writes stays 0. Works in registration or reordered order. A matrix that
    // already has parameterCount columns and at least totalResidualCount rows keeps its memory
    // (a minimiser's storage from a larger problem): the layout is then its leading rows, which
    // are zeroed, and the rows below are left as they are.
    static void initializeDenseJacobian(JacobianMatrix& jacobian, JacobianRowPointers& rows,
                                        const OptimizationProblem& problem);

    // The compact layout of the Schur-complement solver, for a reordered problem: a row is
    // maxEliminatedBlockSize columns for the term's eliminated block, then
    // maxRemainingBlocksPerResidual slots of maxRemainingBlockSize columns for its free remaining
    // blocks, in the column order of the cell's per-term map (JacobianCell); constant blocks
    // take no columns. False, with an empty matrix and table, when the problem was not reordered.
    static bool initializeSchurSolverJacobian(JacobianMatrix& jacobian, JacobianRowPointers& rows,
                                              const OptimizationProblem& problem);
};

}  // namespace keldra
