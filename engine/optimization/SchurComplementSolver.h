#pragma once

#include "engine/optimization/LinearSolver.h"
#include "engine/optimization/SchurLayout.h"
#include "engine/optimization/SparseReducedSystem.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace keldra {

// The linear solver for problems whose blocks split into eliminated blocks (group 0, the points
// of bundle adjustment), of which a term touches at most one that is not constant, and remaining
// blocks (the camera poses), of which a term may touch any number. It never forms J^T J: per
// eliminated block it builds the damped 3x3 (or e x e) normal block from that block's rows,
// inverts it and folds it into the reduced system of the remaining parameters (the Schur
// complement), factors that by Cholesky and recovers the eliminated steps by back-substitution.
//
// The reduced system is held dense (N_F x N_F) or, when the pairs of remaining blocks that terms
// couple leave it sparse and large enough for that to pay, block-sparse (SparseReducedSystem);
// `options.reducedSystem` may force either. Both factor it in double precision.
//
// R, E, F: residuals of every term, size of every eliminated block, size of every remaining
// block; -1 reads the size per term or block from the cells. LinearSolver::create makes
// <2,3,3>, <2,3,6>, <2,3,-1>, <-1,6,3>, <-1,3,6> for exactly those uniform sizes and <-1,-1,-1>
// for any other mix. Eliminated blocks of 3 are inverted in closed form, others by Cholesky.
//
// Vectors indexed by parameter (dx, the column scale, the diagonal, the damping) follow the
// reordered parameter order: the N_E = groupSizes[0] parameters of group 0 first, then the N_F
// remaining ones (the reduced system, index = column - N_E). A cell's eliminated block sits at
// its own column (JacobianCell::eliminatedOffset), so constant blocks of group 0 (no cell) keep
// their place and a step of 0.
//
// The compact Jacobian (JacobianInitializer::initializeSchurSolverJacobian): rows of the cells in
// key order, each term's rows together, then the unattached cell's terms; a term's eliminated
// block in columns [0, e), its k-th remaining block (ascending column) from column
// eliminatedWidth + k * remainingStride. No operation reads or writes any other entry.
//
// Memory: the coupling blocks W are kept per cell and remaining block its terms touch (the
// observed pairs), not as one N_E x N_F matrix; with the reduced matrix and its factor (dense,
// N_F x N_F each, or only the coupled blocks and the factor's fill) they are all the solver
// holds besides per-parameter vectors. All of it is sized by the
// constructor, and a minimiser keeps the solver for further runs of a problem of the same layout
// (fitsLayoutOf), so running a problem again allocates nothing here.
//
// Members go by two sets of names; the other names are: blockScratch = blockWork,
// productScratch = crossWork, eliminatedInverses = inverseBlocks, columnDiagonal =
// jacobianDiagonal, reducedGradient = reducedRhs, eliminatedGradient = eliminatedRhs,
// groupSizes = groupParameterCounts, remainingStride = maxRetainedBlockSize, eliminatedWidth =
// maxEliminatedBlockSize; the unattached cell is also called the rest cell, and "remaining"
// blocks "retained" ones.
template <int R, int E, int F>
class SchurComplementSolver final : public LinearSolver {
public:
    using Matrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

    // Lays out the cells and sizes all work storage once. An empty `groupSizes` counts as no
    // parameters in either part (every step 0).
    explicit SchurComplementSolver(LinearSolverOptions options);

    // Keeps references to J and r and computes columnDiagonal.
    void prepareEquationSystem(const JacobianMatrix& jacobian, const Eigen::VectorXf& residuals) override;
    // The whole elimination for damping parameter `lambda`: damping = columnDiagonal / lambda.
    [[nodiscard]] bool solveEquationSystem(float lambda, Eigen::VectorXf& dx) override;
    // Not computed by this solver: -1.
    float getGradientNorm() const override { return -1.0f; }
    void jacobianScalingRowWise(JacobianMatrix& jacobian, Eigen::VectorXf& scale, bool recompute) const override;
    void jacobianScalingColWise(JacobianMatrix& jacobian, const Eigen::VectorXf& rowWeights) const override;
    // Whether `problem` (reordered) has the sizes and the cells this solver was made for.
    bool fitsLayoutOf(const OptimizationProblem& problem) const override;

    // Work storage, readable for diagnostics; only the operations write it, and each solve
    // rewrites everything it reads except columnDiagonal (from the last prepare).
    std::vector<float> blockScratch;        // damped normal block V of the current eliminated block
    std::vector<float> blockVector;         // V^-1 times the block's gradient
    std::vector<float> productScratch;      // W^T V^-1 of one remaining block
    std::vector<float> eliminatedInverses;  // V^-1 of each cell, e x e at e_max x its offset
    Eigen::VectorXf damping;                // columnDiagonal / lambda of the last solve
    Eigen::VectorXf columnDiagonal;         // squared column norms of J, clamped to [1e-6, 1e32]
    Eigen::VectorXf reducedGradient;        // right-hand side of the reduced system (N_F)
    Eigen::VectorXf eliminatedGradient;     // J^T r of the eliminated parameters (N_E)
    // Schur complement S (N_F x N_F; diagonal and upper blocks only) and its Cholesky factor
    // (upper triangle) from the last solve: the dense form, empty while `sparseReduced` is set.
    Matrix reducedMatrix;
    Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> reducedFactor;
    Eigen::VectorXd reducedSolution;  // the reduced step of the last solve, in double precision
    // The block-sparse form of S, when chosen; null for the dense one.
    std::unique_ptr<SparseReducedSystem> sparseReduced;
    // Coupling blocks W of the layout's couplings, each e x width row-major at its `storage`.
    std::vector<float> crossBlocks;
    const JacobianMatrix* jacobian = nullptr;    // of the last prepare; not owned
    const Eigen::VectorXf* residuals = nullptr;  // of the last prepare; not owned
    SchurLayout layout;
    std::vector<std::int32_t> groupSizes;
    std::int32_t reducedSize;      // N_F
    std::int32_t remainingStride;  // columns between remaining-block slots of a row
    std::int32_t eliminatedWidth;  // columns of the eliminated slot of a row

private:
    // Writes V^-1 of blockScratch (e x e) to `inverse`; false when V is not positive definite.
    bool invertBlock(float* inverse, int e);
    // Block (row, column) of S for the first reduced indices of two remaining blocks, row <=
    // column, and its row stride.
    float* reducedBlock(int row, int column, std::int64_t& stride);

    std::int32_t parameterCount_;
    std::int32_t eliminatedCount_;  // N_E
    std::size_t blockSize_;         // e_max: E, or eliminatedWidth
};

// Made once, in SchurComplementSolver.cpp.
extern template class SchurComplementSolver<2, 3, 3>;
extern template class SchurComplementSolver<2, 3, 6>;
extern template class SchurComplementSolver<2, 3, -1>;
extern template class SchurComplementSolver<-1, 6, 3>;
extern template class SchurComplementSolver<-1, 3, 6>;
extern template class SchurComplementSolver<-1, -1, -1>;

}  // namespace keldra
