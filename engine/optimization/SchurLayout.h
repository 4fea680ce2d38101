#pragma once

#include "engine/optimization/JacobianCell.h"

#include <cstdint>
#include <map>
#include <vector>

namespace keldra {

// The block structure the Schur-complement solver works through, flattened from a problem's
// cells into arrays it walks in row order: the cells with their eliminated blocks, every term's
// rows and remaining blocks, and one coupling block W (eliminated block x remaining block) per
// pair of a cell and a remaining block its terms touch, which is all the storage of W the
// elimination needs: it grows with the observations, not with points times cameras.
//
// Widths follow the solver member: a fixed eliminated or remaining size (greater than 0) is used
// for every block whatever the cells say, as a fixed residual count is used for every term's
// rows (the row offsets still advance by each term's own count).
class SchurLayout {
public:
    struct Cell {
        std::int32_t eliminatedOffset;  // first parameter of its eliminated block
        std::int32_t eliminatedSize;
        std::int32_t termBegin;  // its terms: terms[termBegin, termEnd)
        std::int32_t termEnd;
        std::int32_t couplingBegin;  // its coupling blocks, ascending column: couplings[...)
        std::int32_t couplingEnd;
    };
    struct Term {
        std::int32_t firstRow;  // in the compact Jacobian
        std::int32_t rows;      // rows the solver reads
        std::int32_t blockBegin;  // its remaining blocks, ascending column: termBlocks[...)
        std::int32_t blockEnd;
    };
    struct Coupling {
        std::int32_t reducedColumn;  // the remaining block's first index in the reduced system
        std::int32_t width;
        std::int64_t storage;  // first of its eliminatedSize x width floats (row-major)
    };
    struct TermBlock {
        std::int32_t parameter;       // the remaining block's first parameter
        std::int32_t width;
        std::int32_t jacobianColumn;  // first column of its slot in the term's rows
        std::int32_t coupling;        // its coupling block in `couplings`; -1 for unattached terms
    };

    // The layout of `cells` and `unattached` for a solver member with the given fixed sizes
    // (0 or less: read per block or term). Blocks that do not fit are left out: an eliminated
    // block wider than `eliminatedWidth` or past `eliminatedCount`, a remaining block wider than
    // `remainingStride`, before `eliminatedCount` or past `parameterCount`.
    SchurLayout(const std::map<std::int32_t, JacobianCell>& cells, const JacobianCell& unattached,
                std::int32_t eliminatedCount, std::int32_t parameterCount, std::int32_t eliminatedWidth,
                std::int32_t remainingStride, int fixedRows, int fixedEliminated, int fixedRemaining);

    // Whether `cells` and `unattached` lay out to exactly this layout.
    bool describes(const std::map<std::int32_t, JacobianCell>& cells, const JacobianCell& unattached) const;

    // Calls visit(firstRow, rows, firstColumn, firstParameter, width) for every block of the
    // compact Jacobian the layout covers: each term's eliminated block, then its remaining
    // blocks; the unattached terms last.
    template <typename Visit>
    void forEachBlock(Visit&& visit) const {
        for (const Cell& cell : cells) {
            for (std::int32_t t = cell.termBegin; t < cell.termEnd; ++t) {
                const Term& term = terms[static_cast<std::size_t>(t)];
                visit(term.firstRow, term.rows, 0, cell.eliminatedOffset, cell.eliminatedSize);
                visitRemaining(term, visit);
            }
        }
        for (std::size_t t = unattachedBegin; t < terms.size(); ++t) {
            visitRemaining(terms[t], visit);
        }
    }

    std::vector<Cell> cells;
    std::vector<Term> terms;  // the cells' terms in cell order, then the unattached terms
    std::size_t unattachedBegin = 0;
    std::vector<TermBlock> termBlocks;
    std::vector<Coupling> couplings;
    std::int64_t couplingFloats = 0;  // storage all coupling blocks take

private:
    template <typename Visit>
    void visitRemaining(const Term& term, Visit& visit) const {
        for (std::int32_t b = term.blockBegin; b < term.blockEnd; ++b) {
            const TermBlock& block = termBlocks[static_cast<std::size_t>(b)];
            visit(term.firstRow, term.rows, block.jacobianColumn, block.parameter, block.width);
        }
    }

    // What the constructor was given besides the cells, for describes().
    std::int32_t eliminatedCount_;
    std::int32_t parameterCount_;
    std::int32_t eliminatedWidth_;
    std::int32_t remainingStride_;
    int fixedRows_;
    int fixedEliminated_;
    int fixedRemaining_;
};

}  // namespace keldra
