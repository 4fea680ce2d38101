#pragma once

#include "engine/optimization/LinearSolver.h"

#include <Eigen/Cholesky>

#include <cstdint>
#include <map>
#include <vector>

namespace keldra {

// The linear solver for problems whose blocks split into eliminated blocks (group 0, the points
// of bundle adjustment), of which a term touches at most one that is not constant, and remaining
// blocks (the camera poses), of which a term may touch any number. It never forms J^T J: per
// eliminated block it builds the damped 3x3 (or e x e) normal block from that block's rows,
// inverts it and folds it into the reduced system of the remaining parameters (the Schur
// complement), factors that by Cholesky and recovers the eliminated steps by back-substitution.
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
// Members go by two sets of names; the other names are: blockScratch = blockWork,
// productScratch = crossWork, eliminatedInverses = inverseBlocks, columnDiagonal =
// jacobianDiagonal, reducedGradient = reducedRhs, eliminatedGradient = eliminatedRhs,
// unattachedCell = restCell, groupSizes = groupParameterCounts, remainingStride =
// maxRetainedBlockSize, eliminatedWidth = maxEliminatedBlockSize ("remaining" blocks are also
// called "retained").
template <int R, int E, int F>
class SchurComplementSolver final : public LinearSolver {
public:
    static constexpr int kRows = R > 0 ? R : Eigen::Dynamic;
    static constexpr int kEliminated = E > 0 ? E : Eigen::Dynamic;
    static constexpr int kRemaining = F > 0 ? F : Eigen::Dynamic;
    using Matrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    using BlockMatrix = Eigen::Matrix<float, kEliminated, kEliminated, Eigen::RowMajor>;
    using BlockVector = Eigen::Matrix<float, kEliminated, 1>;
    using ProductMatrix = Eigen::Matrix<float, kRemaining, kEliminated, Eigen::RowMajor>;

    // Copies the layout and sizes all work storage once. An empty `groupSizes` counts as no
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

    // Work storage, readable for diagnostics; only the operations write it, and each solve
    // rewrites everything it reads except columnDiagonal (from the last prepare).
    BlockMatrix blockScratch;        // damped normal block V of the current eliminated block
    ProductMatrix productScratch;    // W^T V^-1 of one remaining block
    Matrix eliminatedInverses;       // V^-1 of each cell at columns [offset, offset + e)
    Eigen::VectorXf damping;         // columnDiagonal / lambda of the last solve
    Eigen::VectorXf columnDiagonal;  // squared column norms of J, clamped to [1e-6, 1e32]
    Eigen::VectorXf reducedGradient;     // right-hand side of the reduced system (N_F)
    Eigen::VectorXf eliminatedGradient;  // J^T r of the eliminated parameters (N_E)
    Matrix reducedMatrix;  // Schur complement S (N_F x N_F); diagonal and upper blocks only
    // Coupling blocks W (N_E x N_F): a cell's rows at its offset, a remaining block's columns at
    // its reduced index; only the blocks some cell touches are cleared and used.
    Matrix crossBlocks;
    const JacobianMatrix* jacobian = nullptr;   // of the last prepare; not owned
    const Eigen::VectorXf* residuals = nullptr;  // of the last prepare; not owned
    std::map<std::int32_t, JacobianCell> cells;
    JacobianCell unattachedCell;
    std::vector<std::int32_t> groupSizes;
    std::int32_t reducedSize;      // N_F
    std::int32_t remainingStride;  // columns between remaining-block slots of a row
    std::int32_t eliminatedWidth;  // columns of the eliminated slot of a row
    Eigen::LLT<Matrix, Eigen::Upper> reducedFactor;  // of S, with its status
    // Factor of V for the members whose eliminated blocks are not inverted in closed form.
    Eigen::LLT<BlockMatrix, Eigen::Upper> blockFactor;
    BlockVector blockVector;  // V^-1 times the block's gradient

private:
    // Calls visit(firstRow, rowCount, firstColumn, firstParameter, width) for every Jacobian
    // block the layout covers: each term's eliminated block and each of its remaining blocks.
    template <typename Visit>
    void forEachBlock(Visit&& visit) const;
    // Writes V^-1 of the current block into eliminatedInverses at `offset`; false when V is not
    // positive definite.
    bool invertBlock(Eigen::Index offset, Eigen::Index size);

    std::int32_t parameterCount_;
    std::int32_t eliminatedCount_;  // N_E
};

// Made once, in SchurComplementSolver.cpp.
extern template class SchurComplementSolver<2, 3, 3>;
extern template class SchurComplementSolver<2, 3, 6>;
extern template class SchurComplementSolver<2, 3, -1>;
extern template class SchurComplementSolver<-1, 6, 3>;
extern template class SchurComplementSolver<-1, 3, 6>;
extern template class SchurComplementSolver<-1, -1, -1>;

}  // namespace keldra
