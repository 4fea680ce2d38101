#pragma once

#include "engine/optimization/TermBlockTable.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

namespace keldra {

// Block start column -> block size, in column order: a short sorted list that keeps its first
// few entries in place and moves to the heap only beyond them, so that the per-term lists of a
// large problem cost no allocation each. Iterates as (column, size) pairs.
class BlockColumnList {
public:
    using value_type = std::pair<std::int32_t, std::int32_t>;
    using const_iterator = const value_type*;
    static constexpr std::size_t kInPlace = 4;

    BlockColumnList() = default;
    BlockColumnList(std::initializer_list<value_type> entries) {
        for (const value_type& entry : entries) {
            emplace(entry.first, entry.second);
        }
    }

    const_iterator begin() const { return _onHeap ? _heap.data() : _inPlace.data(); }
    const_iterator end() const { return begin() + _count; }
    std::size_t size() const { return _count; }
    bool empty() const { return _count == 0; }

    // The entry of `column`, end() when there is none.
    const_iterator find(std::int32_t column) const {
        const const_iterator at = lowerBound(column);
        return at != end() && at->first == column ? at : end();
    }

    // Adds (column, size) unless `column` is listed; the entry of `column` and whether it is new.
    std::pair<const_iterator, bool> emplace(std::int32_t column, std::int32_t size) {
        const const_iterator at = lowerBound(column);
        if (at != end() && at->first == column) {
            return {at, false};
        }
        const auto position = static_cast<std::size_t>(at - begin());
        if (!_onHeap && _count < kInPlace) {
            std::copy_backward(_inPlace.begin() + static_cast<std::ptrdiff_t>(position),
                               _inPlace.begin() + static_cast<std::ptrdiff_t>(_count),
                               _inPlace.begin() + static_cast<std::ptrdiff_t>(_count + 1));
            _inPlace[position] = {column, size};
        } else {
            if (!_onHeap) {
                _heap.assign(_inPlace.begin(), _inPlace.begin() + static_cast<std::ptrdiff_t>(_count));
                _onHeap = true;
            }
            _heap.insert(_heap.begin() + static_cast<std::ptrdiff_t>(position), value_type{column, size});
        }
        ++_count;
        return {begin() + position, true};
    }

    // Empties the list, keeping any heap storage for the entries that follow.
    void clear() {
        _heap.clear();
        _onHeap = false;
        _count = 0;
    }

    friend bool operator==(const BlockColumnList& a, const BlockColumnList& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }
    friend bool operator!=(const BlockColumnList& a, const BlockColumnList& b) { return !(a == b); }

private:
    const_iterator lowerBound(std::int32_t column) const {
        return std::lower_bound(begin(), end(), column,
                                [](const value_type& entry, std::int32_t wanted) { return entry.first < wanted; });
    }

    std::array<value_type, kInPlace> _inPlace{};
    std::vector<value_type> _heap;
    std::size_t _count = 0;
    bool _onHeap = false;
};

// Per term of a cell, in the cell's term order, that term's block columns (ascending): all
// terms' entries in one array, so that a cell of many terms holds two arrays instead of a list
// per term. Built by appending each term's list.
using TermColumnLists = TermBlockTable<BlockColumnList::value_type>;

// The terms of a reordered problem that share one eliminated parameter block, and the remaining
// blocks they touch: what the Schur-complement solver needs to form one block row of the reduced
// system. The problem's unattached cell holds the terms that touch no free eliminated block.
struct JacobianCell {
    // Block start column in the reordered parameter vector -> block size.
    using BlockColumns = BlockColumnList;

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
    TermColumnLists residualRemainingBlocks;
};

}  // namespace keldra
