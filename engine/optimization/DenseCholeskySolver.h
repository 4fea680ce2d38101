#pragma once

#include "engine/optimization/DenseLinearSolver.h"

#include <Eigen/Cholesky>

#include <cstdint>

namespace keldra {

// The linear solver for problems without Schur structure (pose estimation, calibration, plane
// refinement): forms J^T J and J^T r once per linearisation point and solves each damped system
// by a Cholesky factorisation of its upper triangle. N is the parameter count: 6 and 7 keep
// everything inside the object and allocate nothing; -1 serves any count with storage sized at
// construction. From 13 parameters on only the upper triangle of J^T J is formed (a symmetric
// rank update), which is all the factorisation reads.
//
// J must have parameterCount columns and as many rows as r has entries.
template <int N>
class DenseCholeskySolver final : public DenseLinearSolver {
public:
    static constexpr int kSize = N > 0 ? N : Eigen::Dynamic;
    using Matrix = Eigen::Matrix<float, kSize, kSize, Eigen::RowMajor>;
    using Vector = Eigen::Matrix<float, kSize, 1>;

    explicit DenseCholeskySolver(const LinearSolverOptions& options);

    void prepareRows(JacobianRows jacobian, ResidualRows residuals) override;
    [[nodiscard]] bool solveEquationSystem(float damping, Eigen::VectorXf& dx) override;
    float getGradientNorm() const override;

    // State of the last prepare and solve, readable for diagnostics; only the operations write it.
    Eigen::LLT<Matrix, Eigen::Upper> factor;  // of dampedMatrix, with its status
    Vector gradient;                          // J^T r
    Vector damping;                           // the diagonal added by the last solve
    Matrix normalMatrix;                      // J^T J (upper triangle only from 13 parameters)
    Matrix dampedMatrix;                      // normalMatrix plus damping on the diagonal
    std::int32_t n;                           // parameter count
};

// Made once, in DenseCholeskySolver.cpp.
extern template class DenseCholeskySolver<6>;
extern template class DenseCholeskySolver<7>;
extern template class DenseCholeskySolver<-1>;

}  // namespace keldra
