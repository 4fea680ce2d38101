#pragma once

#include "engine/optimization/LinearSolver.h"

namespace keldra {

// A linear solver that reads the system only while it prepares it (it forms the normal equations
// there and keeps no reference), so that it can take the system as views: a minimiser keeps its
// Jacobian and residuals in storage from its largest problem so far and passes the leading rows
// of the current one without copying them.
class DenseLinearSolver : public LinearSolver {
public:
    using JacobianRows = Eigen::Ref<const JacobianMatrix>;
    using ResidualRows = Eigen::Ref<const Eigen::VectorXf>;

    // As prepareEquationSystem, for J and r given as views (as many rows as r has entries).
    virtual void prepareRows(JacobianRows jacobian, ResidualRows residuals) = 0;

    void prepareEquationSystem(const JacobianMatrix& jacobian, const Eigen::VectorXf& residuals) final {
        prepareRows(jacobian, residuals);
    }

protected:
    DenseLinearSolver() = default;
};

}  // namespace keldra
