#pragma once

#include "engine/optimization/JacobianMatrix.h"
#include "engine/optimization/LinearSolverOptions.h"

#include <memory>

namespace keldra {

class OptimizationProblem;

// Solves the damped normal equations of one minimiser step,
//   (J^T J + D) dx = J^T r,
// for the minimiser's Jacobian J and (negated, weighted) residuals r; D is the Jacobian's
// clamped squared column norms divided by the damping parameter (the trust-region radius), so
// a larger parameter means a smaller D.
//
// Per linearisation point the minimiser calls prepareEquationSystem, reads getGradientNorm, then
// solveEquationSystem once per trial step, with J and r alive and unchanged in between. With the
// Schur-complement solver it calls jacobianScalingColWise and jacobianScalingRowWise before
// prepareEquationSystem, because only that solver knows which entries of its compact layout are
// real; with the dense solvers it scales J itself (the two calls do nothing there).
//
// A solver is made by create for one problem structure and used by one thread at a time.
class LinearSolver {
public:
    LinearSolver(const LinearSolver&) = delete;
    LinearSolver& operator=(const LinearSolver&) = delete;
    virtual ~LinearSolver();

    // The solver for the structure `options` describes: Schur complement for `solverType` 1
    // (a member fitted to the uniform block sizes where one exists), dense Cholesky otherwise
    // (fixed storage for 6 and 7 parameters). Throws std::bad_alloc when memory runs out.
    static std::unique_ptr<LinearSolver> create(LinearSolverOptions options);

    // Takes the system of a new linearisation point. The Schur-complement solver keeps
    // references to `jacobian` and `residuals` for the solves that follow.
    virtual void prepareEquationSystem(const JacobianMatrix& jacobian, const Eigen::VectorXf& residuals) = 0;

    // Writes the step for damping parameter `damping` (> 0) into `dx` (sized to parameterCount,
    // in the problem's parameter order). False when no step exists at this damping: a
    // factorisation found its matrix not positive definite, or the step is not finite. `dx`
    // then holds zeros, and the minimiser must count a failed step (shrink the radius), never
    // apply it. Repeated calls after one prepareEquationSystem start from the same system.
    [[nodiscard]] virtual bool solveEquationSystem(float damping, Eigen::VectorXf& dx) = 0;

    // The largest absolute entry of J^T r of the last prepareEquationSystem, or -1 when the
    // solver does not compute it (the minimiser then skips its gradient test).
    virtual float getGradientNorm() const = 0;

    // The names pair crosswise with their effects: RowWise scales columns, ColWise rows.
    // Column scaling of J: multiplies each Jacobian entry by `scale` of its parameter; with
    // `recompute`, first sets scale[j] = 1 / (1 + |column j|) (1 for a parameter no column
    // covers); without, `scale` must hold parameterCount entries. Default: does nothing.
    virtual void jacobianScalingRowWise(JacobianMatrix& jacobian, Eigen::VectorXf& scale, bool recompute) const;
    // Row weighting of J: multiplies each Jacobian entry of row i by rowWeights[i]. Default:
    // does nothing.
    virtual void jacobianScalingColWise(JacobianMatrix& jacobian, const Eigen::VectorXf& rowWeights) const;

    // Whether this solver serves `problem` as it stands, so that a minimiser may keep it for
    // another run instead of making a new one (the minimiser checks the solver type and the
    // parameter count itself). The Schur-complement solver compares the problem's layout with
    // its own. Default: true.
    virtual bool fitsLayoutOf(const OptimizationProblem& problem) const;

protected:
    LinearSolver() = default;
};

}  // namespace keldra
