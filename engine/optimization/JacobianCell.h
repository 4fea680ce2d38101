#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace keldra {

// The terms of a reordered problem that share one eliminated parameter block, and the remaining
// blocks they touch: what the Schur-complement solver needs to form one block row of the reduced
// system. The problem's unattached cell holds the terms that touch no free eliminated block.
struct JacobianCell {
    // Block start column in the reordered parameter vector -> block size.
    using BlockColumns = std::map<std::int32_t, std::int32_t>;

    std::int32_t rowCount = 0;        // residual rows of all the cell's terms
    std::int32_t eliminatedSize = 0;  // size of the eliminated block; -1 in the unattached cell
    // First column of the eliminated block in the reordered parameter vector; -1 in the
    // unattached cell. Constant blocks of the eliminated group have no cell but keep their
    // columns, so this is not the running sum of the earlier cells' sizes.
    std::int32_t eliminatedOffset = -1;
    // residualCount of each term, in the cell's term order (the reordered term order).
    std::vector<std::int32_t> residualRows;
    // Every non-constant remaining block touched by any of the cell's terms.
    BlockColumns remainingBlocks;
    // Per term, in the same order, that term's own non-constant remaining blocks. A term's
    // Jacobian rows hold them in this (column) order in slots of maxRemainingBlockSize columns.
    std::vector<BlockColumns> residualRemainingBlocks;
};

}  // namespace keldra
