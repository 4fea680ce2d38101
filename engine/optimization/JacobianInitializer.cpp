/*
 * Builds the two Jacobian layouts a minimiser can use, together with the row-pointer table that
 * tells each term where to write its derivatives. Both layouts walk the terms in `costFunctions`
 * order and give each term `residualCount` consecutive rows starting at `rowStart`. For each of
 * the term's blocks they append one pointer per residual row, or nulls for a constant block, and
 * then close the term's entry. The dense layout puts a block at its parameter offset. The Schur
 * layout puts the eliminated block at column 0 and each free remaining block in a slot ranked by
 * column.
 */
#include "engine/optimization/JacobianInitializer.h"

#include "engine/optimization/CostFunction.h"
#include "engine/optimization/OptimizationProblem.h"
#include "engine/optimization/ParameterStructure.h"

#include <algorithm>
#include <cstdint>

namespace keldra {

namespace {

// Pointer slots a layout of the problem needs: blocks x residuals per term.
std::size_t pointerCount(const OptimizationProblem& problem) {
    // Each block of a term, constant or not, gets `residualCount` pointers. For example, a term
    // with 2 blocks and 3 residuals needs 6 slots, so the table can reserve exactly once.
    std::size_t count = 0;
    for (const CostFunction* cost : problem.costFunctions) {
        count += static_cast<std::size_t>(cost->parameterBlockCount) * static_cast<std::size_t>(cost->residualCount);
    }
    return count;
}

// Resolves the j-th block of term k through `costBlockIndices` into `parameterBlocks`.
const ParameterStructure& blockOf(const OptimizationProblem& problem, std::size_t k, std::int32_t j) {
    return *problem.parameterBlocks[static_cast<std::size_t>(problem.costBlockIndices[k][static_cast<std::size_t>(j)])];
}

// In a row-major matrix, pointer r is the start of residual row r for this block. A null `first`
// stays null for every row, so a constant block still fills its positions j * residualCount + r.
void appendRows(JacobianRowPointers& rows, float* first, std::int32_t residualCount, Eigen::Index stride) {
    for (std::int32_t r = 0; r < residualCount; ++r) {
        rows.append(first == nullptr ? nullptr : first + r * stride);
    }
}

}  // namespace

void JacobianInitializer::initializeDenseJacobian(JacobianMatrix& jacobian, JacobianRowPointers& rows,
                                                  const OptimizationProblem& problem) {
    const Eigen::Index residualCount = problem.totalResidualCount;
    // A wide and tall enough matrix is not resized, so its memory is kept and earlier pointers
    // into it stay valid.
    if (jacobian.cols() != problem.parameterCount || jacobian.rows() < residualCount) {
        jacobian.resize(residualCount, problem.parameterCount);
    }
    // Terms write only their own blocks' columns, so every other element of the used rows must
    // already be 0.
    jacobian.topRows(residualCount).setZero();
    rows.clear();
    rows.reserve(problem.costFunctions.size(), pointerCount(problem));
    // The matrix is row-major, so one row step is `cols()` floats.
    const Eigen::Index stride = jacobian.cols();
    Eigen::Index rowStart = 0;
    for (std::size_t k = 0; k < problem.costFunctions.size(); ++k) {
        const CostFunction& cost = *problem.costFunctions[k];
        for (std::int32_t j = 0; j < cost.parameterBlockCount; ++j) {
            // For example, with rowStart 4, block offset 10 and stride 20, the block's first row
            // begins at data + 90.
            float* first = blockOf(problem, k, j).constant
                               ? nullptr
                               : jacobian.data() + rowStart * stride + problem.costBlockOffsets[k][static_cast<std::size_t>(j)];
            appendRows(rows, first, cost.residualCount, stride);
        }
        rows.closeEntry();
        rowStart += cost.residualCount;
    }
}

bool JacobianInitializer::initializeSchurSolverJacobian(JacobianMatrix& jacobian, JacobianRowPointers& rows,
                                                        const OptimizationProblem& problem) {
    rows.clear();
    if (!problem.reordered()) {
        jacobian.resize(0, 0);
        return false;
    }
    const std::int32_t eliminatedWidth = problem.maxEliminatedBlockSize;
    const std::int32_t slotWidth = problem.maxRemainingBlockSize;
    // For example, an eliminated width of 3 and 2 slots of 6 columns give 3 + 12 = 15 columns. A
    // negative sum is clamped to an empty width.
    const std::int32_t width =
        std::max<std::int32_t>(0, eliminatedWidth + problem.maxRemainingBlocksPerResidual * slotWidth);
    jacobian.setZero(problem.totalResidualCount, width);
    rows.reserve(problem.costFunctions.size(), pointerCount(problem));
    const Eigen::Index stride = jacobian.cols();
    Eigen::Index rowStart = 0;
    for (std::size_t k = 0; k < problem.costFunctions.size(); ++k) {
        const CostFunction& cost = *problem.costFunctions[k];
        const auto& offsets = problem.costBlockOffsets[k];
        // A free remaining block's slot is its rank by column among the term's free remaining
        // blocks: the order in which the term's cell lists them.
        auto isRemaining = [&](std::int32_t j) {
            const ParameterStructure& block = blockOf(problem, k, j);
            return !block.constant && !block.eliminated;
        };
        float* rowBase = jacobian.data() + rowStart * stride;
        for (std::int32_t j = 0; j < cost.parameterBlockCount; ++j) {
            const ParameterStructure& block = blockOf(problem, k, j);
            float* first = nullptr;
            // An eliminated block starts at column 0 of its rows.
            if (block.eliminated) {
                first = rowBase;
            } else if (!block.constant) {
                // For example, if the term's free remaining blocks sit at offsets 40, 12 and 25,
                // the block at 40 gets slot 2. Constant and eliminated blocks are not counted.
                // This ranking must match the column order of the cell's
                // `residualRemainingBlocks`, which `calcualteModelChangeCost` walks slot by slot.
                std::int32_t slot = 0;
                for (std::int32_t other = 0; other < cost.parameterBlockCount; ++other) {
                    if (other != j && isRemaining(other) &&
                        offsets[static_cast<std::size_t>(other)] < offsets[static_cast<std::size_t>(j)]) {
                        ++slot;
                    }
                }
                first = rowBase + eliminatedWidth + slot * slotWidth;
            }
            appendRows(rows, first, cost.residualCount, stride);
        }
        rows.closeEntry();
        rowStart += cost.residualCount;
    }
    return true;
}

}  // namespace keldra
