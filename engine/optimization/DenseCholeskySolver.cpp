/*
 * Turns a Jacobian and residual vector into the normal equations J^T J and J^T r, then solves each
 * damped system by a Cholesky factorisation of its upper triangle. The constructor sizes storage
 * in the dynamic case and zeroes the system. prepareRows then fixes the linearisation point, and
 * every solveEquationSystem copies the normal matrix afresh, so several dampings can be tried
 * against one prepare.
 */
#include "engine/optimization/DenseCholeskySolver.h"

#include <algorithm>

namespace keldra {

namespace {

// Below this many parameters forming the full product is cheaper than the rank update.
constexpr std::int32_t kRankUpdateFrom = 13;

}  // namespace

template <int N>
DenseCholeskySolver<N>::DenseCholeskySolver(const LinearSolverOptions& options) : n(options.parameterCount) {
    if constexpr (N < 0) {
        gradient.resize(n);
        damping.resize(n);
        normalMatrix.resize(n, n);
        dampedMatrix.resize(n, n);
    }
    // A solve before the first prepare finds an empty system (a zero step), not garbage.
    gradient.setZero();
    normalMatrix.setZero();
}

template <int N>
void DenseCholeskySolver<N>::prepareRows(JacobianRows jacobian, ResidualRows residuals) {
    if (n < kRankUpdateFrom) {
        normalMatrix.noalias() = jacobian.transpose() * jacobian;
    } else {
        // rankUpdate adds onto the existing triangle, so it must start from zero or the previous
        // system would remain in it.
        normalMatrix.setZero();
        normalMatrix.template selfadjointView<Eigen::Upper>().rankUpdate(jacobian.transpose());
    }
    gradient.noalias() = jacobian.transpose() * residuals;
}

template <int N>
bool DenseCholeskySolver<N>::solveEquationSystem(float mu, Eigen::VectorXf& dx) {
    dampedMatrix = normalMatrix;
    const float inverse = 1.0f / mu;
    for (std::int32_t i = 0; i < n; ++i) {
        // The diagonal is clamped to [1e-6, 1e32] before it is scaled by 1/mu, so a zero column is
        // still damped and a larger mu damps less: a diagonal of 4 with mu 2 adds 2, while a
        // diagonal of 0 with mu 2 adds 5e-7.
        damping(i) = std::min(std::max(normalMatrix(i, i), 1e-6f), 1e32f) * inverse;
        dampedMatrix(i, i) += damping(i);
    }
    factor.compute(dampedMatrix);
    if (factor.info() == Eigen::Success) {
        dx = factor.solve(gradient);
        if (dx.allFinite()) {
            return true;
        }
    }
    // A failed factorisation or a non-finite step leaves a zero step of length n and reports
    // false.
    dx.setZero(n);
    return false;
}

template <int N>
float DenseCholeskySolver<N>::getGradientNorm() const {
    // The largest absolute entry of J^T r; an empty system gives 0, since maxCoeff has no
    // coefficient to return.
    return n > 0 ? gradient.cwiseAbs().maxCoeff() : 0.0f;
}

template class DenseCholeskySolver<6>;
template class DenseCholeskySolver<7>;
template class DenseCholeskySolver<-1>;

}  // namespace keldra
