#include "engine/optimization/SchurLayout.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace keldra {

namespace {

// What decides a layout besides the cells.
struct LayoutRules {
    std::int32_t eliminatedCount;
    std::int32_t parameterCount;
    std::int32_t eliminatedWidth;
    std::int32_t remainingStride;
    int fixedRows;
    int fixedEliminated;
    int fixedRemaining;

    std::int32_t remainingWidth(std::int32_t width) const { return fixedRemaining > 0 ? fixedRemaining : width; }
    // A block fits when its parameters lie in their part of the vector and its columns in
    // their slot of the Jacobian row.
    bool remainingFits(std::int32_t start, std::int32_t width) const {
        return width > 0 && width <= remainingStride && start >= eliminatedCount && start <= parameterCount - width;
    }
    bool eliminatedFits(std::int32_t offset, std::int32_t size) const {
        return size > 0 && size <= eliminatedWidth && offset >= 0 && offset <= eliminatedCount - size;
    }
};

// Walks `cells` and `unattached` in row order and hands every entry of their layout to `sink`
// (cell, term, coupling, block, then unattachedBegin and couplingFloats once each); a sink
// stops the walk by returning false. Returns whether the walk ran to its end.
template <typename Sink>
bool walk(const LayoutRules& rules, const std::map<std::int32_t, JacobianCell>& cells, const JacobianCell& unattached,
          Sink& sink) {
    std::int32_t row = 0;
    std::int32_t termCount = 0;
    std::int32_t couplingCount = 0;
    std::int32_t blockCount = 0;
    std::int64_t storage = 0;

    // The terms of `cell`; their blocks couple through the cell's couplings from `couplingBase`
    // on (none for the unattached cell, `eliminatedSize` 0).
    const auto walkTerms = [&](const JacobianCell& cell, std::int32_t couplingBase, std::int32_t eliminatedSize) {
        const std::size_t count = std::min(cell.residualRows.size(), cell.residualRemainingBlocks.size());
        for (std::size_t i = 0; i < count; ++i) {
            SchurLayout::Term term{row, rules.fixedRows > 0 ? rules.fixedRows : cell.residualRows[i], blockCount, 0};
            std::int32_t column = rules.eliminatedWidth;
            for (const auto& [start, mapWidth] : cell.residualRemainingBlocks[i]) {
                const std::int32_t width = rules.remainingWidth(mapWidth);
                if (rules.remainingFits(start, width)) {
                    std::int32_t coupling = -1;
                    const auto found = cell.remainingBlocks.find(start);
                    if (eliminatedSize > 0 && found != cell.remainingBlocks.end() &&
                        rules.remainingWidth(found->second) == width) {
                        coupling = couplingBase;
                        for (auto other = cell.remainingBlocks.begin(); other != found; ++other) {
                            coupling += rules.remainingFits(other->first, rules.remainingWidth(other->second)) ? 1 : 0;
                        }
                    }
                    if (!sink.block(SchurLayout::TermBlock{start, width, column, coupling})) {
                        return false;
                    }
                    ++blockCount;
                }
                column += rules.remainingStride;
            }
            term.blockEnd = blockCount;
            if (!sink.term(term)) {
                return false;
            }
            ++termCount;
            row += cell.residualRows[i];
        }
        return true;
    };

    for (const auto& entry : cells) {
        const JacobianCell& cell = entry.second;
        const std::int32_t e = rules.fixedEliminated > 0 ? rules.fixedEliminated : cell.eliminatedSize;
        if (!rules.eliminatedFits(cell.eliminatedOffset, e)) {
            for (const std::int32_t rows : cell.residualRows) {
                row += rows;
            }
            continue;
        }
        SchurLayout::Cell laid{cell.eliminatedOffset, e, termCount, 0, couplingCount, 0};
        for (const auto& [start, mapWidth] : cell.remainingBlocks) {
            const std::int32_t width = rules.remainingWidth(mapWidth);
            if (!rules.remainingFits(start, width)) {
                continue;
            }
            if (!sink.coupling(SchurLayout::Coupling{start - rules.eliminatedCount, width, storage})) {
                return false;
            }
            storage += static_cast<std::int64_t>(e) * width;
            ++couplingCount;
        }
        laid.couplingEnd = couplingCount;
        if (!walkTerms(cell, laid.couplingBegin, e)) {
            return false;
        }
        laid.termEnd = termCount;
        if (!sink.cell(laid)) {
            return false;
        }
    }
    return sink.unattachedBegin(static_cast<std::size_t>(termCount)) && walkTerms(unattached, 0, 0) &&
           sink.couplingFloats(storage);
}

bool operator==(const SchurLayout::Cell& a, const SchurLayout::Cell& b) {
    return a.eliminatedOffset == b.eliminatedOffset && a.eliminatedSize == b.eliminatedSize &&
           a.termBegin == b.termBegin && a.termEnd == b.termEnd && a.couplingBegin == b.couplingBegin &&
           a.couplingEnd == b.couplingEnd;
}
bool operator==(const SchurLayout::Term& a, const SchurLayout::Term& b) {
    return a.firstRow == b.firstRow && a.rows == b.rows && a.blockBegin == b.blockBegin && a.blockEnd == b.blockEnd;
}
bool operator==(const SchurLayout::Coupling& a, const SchurLayout::Coupling& b) {
    return a.reducedColumn == b.reducedColumn && a.width == b.width && a.storage == b.storage;
}
bool operator==(const SchurLayout::TermBlock& a, const SchurLayout::TermBlock& b) {
    return a.parameter == b.parameter && a.width == b.width && a.jacobianColumn == b.jacobianColumn &&
           a.coupling == b.coupling;
}

// Fills a layout's tables.
struct Builder {
    SchurLayout& layout;

    bool cell(const SchurLayout::Cell& c) { return layout.cells.push_back(c), true; }
    bool term(const SchurLayout::Term& t) { return layout.terms.push_back(t), true; }
    bool coupling(const SchurLayout::Coupling& c) { return layout.couplings.push_back(c), true; }
    bool block(const SchurLayout::TermBlock& b) { return layout.termBlocks.push_back(b), true; }
    bool unattachedBegin(std::size_t begin) { return layout.unattachedBegin = begin, true; }
    bool couplingFloats(std::int64_t floats) { return layout.couplingFloats = floats, true; }
};

// Compares a walk with a layout's tables, entry by entry.
struct Comparer {
    const SchurLayout& layout;
    std::size_t cells = 0;
    std::size_t terms = 0;
    std::size_t couplings = 0;
    std::size_t blocks = 0;

    template <typename Entry>
    static bool next(const std::vector<Entry>& stored, std::size_t& index, const Entry& entry) {
        return index < stored.size() && stored[index++] == entry;
    }
    bool cell(const SchurLayout::Cell& c) { return next(layout.cells, cells, c); }
    bool term(const SchurLayout::Term& t) { return next(layout.terms, terms, t); }
    bool coupling(const SchurLayout::Coupling& c) { return next(layout.couplings, couplings, c); }
    bool block(const SchurLayout::TermBlock& b) { return next(layout.termBlocks, blocks, b); }
    bool unattachedBegin(std::size_t begin) { return begin == layout.unattachedBegin; }
    bool couplingFloats(std::int64_t floats) {
        return floats == layout.couplingFloats && cells == layout.cells.size() && terms == layout.terms.size() &&
               couplings == layout.couplings.size() && blocks == layout.termBlocks.size();
    }
};

}  // namespace

SchurLayout::SchurLayout(const std::map<std::int32_t, JacobianCell>& cellMap, const JacobianCell& unattached,
                         std::int32_t eliminatedCount, std::int32_t parameterCount, std::int32_t eliminatedWidth,
                         std::int32_t remainingStride, int fixedRows, int fixedEliminated, int fixedRemaining)
    : eliminatedCount_(eliminatedCount),
      parameterCount_(parameterCount),
      eliminatedWidth_(eliminatedWidth),
      remainingStride_(remainingStride),
      fixedRows_(fixedRows),
      fixedEliminated_(fixedEliminated),
      fixedRemaining_(fixedRemaining) {
    Builder builder{*this};
    walk(LayoutRules{eliminatedCount, parameterCount, eliminatedWidth, remainingStride, fixedRows, fixedEliminated,
                     fixedRemaining},
         cellMap, unattached, builder);
    // The tables live as long as the solver: no room kept for growth.
    cells.shrink_to_fit();
    terms.shrink_to_fit();
    termBlocks.shrink_to_fit();
    couplings.shrink_to_fit();
}

bool SchurLayout::describes(const std::map<std::int32_t, JacobianCell>& cellMap,
                            const JacobianCell& unattached) const {
    Comparer comparer{*this};
    return walk(LayoutRules{eliminatedCount_, parameterCount_, eliminatedWidth_, remainingStride_, fixedRows_,
                            fixedEliminated_, fixedRemaining_},
                cellMap, unattached, comparer);
}

}  // namespace keldra
