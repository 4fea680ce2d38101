#include "engine/optimization/OptimizationProblem.h"

#include "engine/foundation/NodeStock.h"
#include "engine/optimization/CostFunction.h"
#include "engine/optimization/ParameterStructure.h"
#include "engine/optimization/ParameterUpdateFunction.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <stdexcept>

namespace keldra {

namespace {

// Deletes the distinct non-null pointers of a list through `release`; sorts the list in place,
// so that a pointer handed over twice is released once without a scratch set.
template <typename T, typename Release>
void releaseDistinct(std::vector<T*>& list, Release release) {
    std::sort(list.begin(), list.end(), std::less<T*>());
    T* previous = nullptr;
    for (T* item : list) {
        if (item != nullptr && item != previous) {
            release(item);
        }
        previous = item;
    }
}

// Tracks whether every size seen so far is the same one.
struct UniformSize {
    std::int32_t kept = -1;
    bool seen = false;
    bool mixed = false;

    void add(std::int32_t size) {
        if (!seen) {
            kept = size;
            seen = true;
        } else if (size != kept) {
            mixed = true;
        }
    }
    // The shared size, -1 when none was seen; a mixed size leaves `field` as it is.
    void writeTo(std::int32_t& field) const {
        if (!mixed) {
            field = seen ? kept : -1;
        }
    }
};

void emptyCell(JacobianCell& cell) {
    cell.rowCount = 0;
    cell.eliminatedSize = 0;
    cell.eliminatedOffset = -1;
    cell.residualRows.clear();
    cell.remainingBlocks.clear();
    cell.residualRemainingBlocks.clear();
}

}  // namespace

OptimizationProblem::~OptimizationProblem() {
    handleObjectLifeTime();
    for (ParameterStructure* record : spareRecords_) {
        delete record;
    }
}

bool OptimizationProblem::addCostFunction(CostFunction* cost, const std::vector<float*>& blocks,
                                          const std::vector<std::int32_t>& sizes) {
    if (cost == nullptr || reordered_ || blocks.size() > kMaxBlocksPerCost || sizes.size() != blocks.size()) {
        return false;
    }
    for (std::size_t j = 0; j < blocks.size(); ++j) {
        if (blocks[j] == nullptr || (sizes[j] <= 0 && blockIndexByPointer.count(blocks[j]) == 0)) {
            return false;
        }
    }

    cost->parameterBlockCount = static_cast<std::int32_t>(blocks.size());
    if (&cost->blockSizes != &sizes) {
        cost->blockSizes = sizes;
    }
    costFunctions.push_back(cost);

    std::int32_t indices[kMaxBlocksPerCost];
    std::int32_t offsets[kMaxBlocksPerCost];
    for (std::size_t j = 0; j < blocks.size(); ++j) {
        auto [entry, isNew] = emplaceFromStock(blockIndexByPointer, blockIndexNodes_, blocks[j], blockCount);
        if (isNew) {
            addParameterFunction(blocks[j], sizes[j]);
            ++blockCount;
        }
        const std::int32_t index = entry->second;
        indices[j] = index;
        offsets[j] = blockOffsets[static_cast<std::size_t>(index)];
    }
    costBlockIndices.append(indices, blocks.size());
    costBlockOffsets.append(offsets, blocks.size());
    totalResidualCount += cost->residualCount;
    return true;
}

void OptimizationProblem::addParameterFunction(float* block, std::int32_t size) {
    if (spareRecords_.empty()) {
        parameterBlocks.push_back(new ParameterStructure(block, size));
    } else {
        ParameterStructure* record = spareRecords_.back();
        spareRecords_.pop_back();
        record->values = block;
        record->size = size;
        record->update = nullptr;
        record->constant = false;
        record->position = -1;
        record->eliminated = false;
        parameterBlocks.push_back(record);
    }
    if (blockOffsets.empty()) {
        blockOffsets.push_back(0);
    }
    blockOffsets.push_back(blockOffsets.back() + size);
    parameterCount += size;
    parameters.insert(parameters.end(), block, block + size);
}

bool OptimizationProblem::reorderParameterAndCost() {
    const std::size_t costCount = costFunctions.size();
    const std::size_t recordCount = parameterBlocks.size();
    if (reordered_ || groupOfBlock.size() != recordCount ||
        (recordCount > 0 && (groupBlocks.empty() || groupBlocks.begin()->first != 0))) {
        return false;
    }

    // Block order: by group, within a group in the order the blocks were grouped.
    std::vector<ParameterStructure*> newBlocks;
    newBlocks.reserve(recordCount);
    std::vector<std::int32_t> newOffsets;
    newOffsets.reserve(recordCount + 1);
    newOffsets.push_back(0);
    for (const auto& group : groupBlocks) {
        for (const float* block : group.second) {
            ParameterStructure* record = parameterBlocks[static_cast<std::size_t>(blockIndexByPointer.at(block))];
            record->position = static_cast<std::int32_t>(newBlocks.size());
            newBlocks.push_back(record);
            newOffsets.push_back(newOffsets.back() + record->size);
        }
    }
    const std::int32_t eliminatedCount =
        groupBlocks.empty() ? 0 : static_cast<std::int32_t>(groupBlocks.begin()->second.size());

    // The block records of term i's blocks: parameterBlocks is in registration order until the
    // end of the reordering.
    const auto recordOfTerm = [this](std::size_t i, std::int32_t j) {
        return parameterBlocks[static_cast<std::size_t>(costBlockIndices[i][j])];
    };

    // First pass: each term's cell is the first free eliminated-group block it touches
    // (eliminatedCount for none); count the terms per cell.
    std::vector<std::int32_t> firstOf(costCount);
    std::vector<std::int32_t> start(static_cast<std::size_t>(eliminatedCount) + 2, 0);
    for (std::size_t i = 0; i < costCount; ++i) {
        std::int32_t first = eliminatedCount;
        int freeEliminated = 0;
        for (std::int32_t j = 0; j < costFunctions[i]->parameterBlockCount; ++j) {
            const ParameterStructure* record = recordOfTerm(i, j);
            if (record->position < eliminatedCount && !record->constant) {
                ++freeEliminated;
                first = std::min(first, record->position);
            }
        }
        if (freeEliminated > 1) {
            for (ParameterStructure* record : parameterBlocks) {
                record->position = -1;
            }
            return false;
        }
        firstOf[i] = first;
        ++start[static_cast<std::size_t>(first) + 1];
    }
    const std::vector<std::int32_t> termsPerCell(start.begin() + 1, start.end());
    // Start slots: the cells in key order, the terms without one last. termAt[slot] is the
    // term placed at that slot, in registration order within each cell.
    for (std::size_t v = 1; v < start.size(); ++v) {
        start[v] += start[v - 1];
    }
    std::vector<std::int32_t> termAt(costCount);
    for (std::size_t i = 0; i < costCount; ++i) {
        termAt[static_cast<std::size_t>(start[static_cast<std::size_t>(firstOf[i])]++)] = static_cast<std::int32_t>(i);
    }

    std::vector<float> newParameters;
    newParameters.reserve(static_cast<std::size_t>(parameterCount));
    for (const ParameterStructure* record : newBlocks) {
        newParameters.insert(newParameters.end(), record->values, record->values + record->size);
    }

    // Second pass, in slot order: place each term, fill its cell and track the block-size
    // summary. A cell receives its terms in registration order, as the slots hold them.
    std::vector<CostFunction*> newCosts;
    newCosts.reserve(costCount);
    TermBlockTable<std::int32_t> newIndices;
    TermBlockTable<std::int32_t> newBlockOffsets;
    newIndices.reserve(costCount, costBlockIndices.valueCount());
    newBlockOffsets.reserve(costCount, costBlockIndices.valueCount());
    std::map<std::int32_t, JacobianCell>& newCells = newCells_;
    stockNodes(newCells, cellNodes_);
    JacobianCell newUnattached;
    UniformSize eliminatedSize;
    UniformSize residualSize;
    UniformSize remainingSize;
    std::int32_t maxEliminated = -1;
    std::int32_t maxRemaining = -1;
    std::int32_t remainingSlots = -1;
    for (std::size_t slot = 0; slot < costCount; ++slot) {
        const std::size_t i = static_cast<std::size_t>(termAt[slot]);
        CostFunction* cost = costFunctions[i];
        const std::int32_t first = firstOf[i];
        const bool hasCell = first < eliminatedCount;
        JacobianCell& cell = hasCell ? entryFromStock(newCells, cellNodes_, first, emptyCell) : newUnattached;
        if (cell.residualRows.empty()) {
            const std::size_t terms = static_cast<std::size_t>(termsPerCell[static_cast<std::size_t>(first)]);
            cell.residualRows.reserve(terms);
            cell.residualRemainingBlocks.reserve(terms, terms);
        }
        cell.rowCount += cost->residualCount;
        cell.residualRows.push_back(cost->residualCount);
        if (hasCell) {
            ParameterStructure* eliminated = newBlocks[static_cast<std::size_t>(first)];
            cell.eliminatedSize = eliminated->size;
            cell.eliminatedOffset = newOffsets[static_cast<std::size_t>(first)];
            eliminated->eliminated = true;
            eliminatedSize.add(cell.eliminatedSize);
        } else {
            cell.eliminatedSize = -1;
        }
        maxEliminated = std::max(maxEliminated, cell.eliminatedSize);
        residualSize.add(cost->residualCount);

        newCosts.push_back(cost);
        JacobianCell::BlockColumns ownRemaining;
        std::int32_t freeRemaining = 0;
        std::int32_t positions[kMaxBlocksPerCost];
        std::int32_t offsets[kMaxBlocksPerCost];
        for (std::int32_t j = 0; j < cost->parameterBlockCount; ++j) {
            const ParameterStructure* record = recordOfTerm(i, j);
            const std::int32_t position = record->position;
            const std::int32_t offset = newOffsets[static_cast<std::size_t>(position)];
            positions[j] = position;
            offsets[j] = offset;
            if (position >= eliminatedCount && !record->constant) {
                cell.remainingBlocks.emplace(offset, record->size);
                ownRemaining.emplace(offset, record->size);
                remainingSize.add(record->size);
                maxRemaining = std::max(maxRemaining, record->size);
                ++freeRemaining;
            }
        }
        newIndices.append(positions, static_cast<std::size_t>(cost->parameterBlockCount));
        newBlockOffsets.append(offsets, static_cast<std::size_t>(cost->parameterBlockCount));
        cell.residualRemainingBlocks.append(ownRemaining.begin(), ownRemaining.end());
        // Every block but the eliminated one may need a slot; a term without a cell can fill
        // one slot more than that, and its row must still hold all of its free blocks.
        remainingSlots = std::max({remainingSlots, cost->parameterBlockCount - 1, freeRemaining});
    }

    eliminatedSize.writeTo(eliminatedBlockSize);
    residualSize.writeTo(residualBlockSize);
    remainingSize.writeTo(remainingBlockSize);
    maxEliminatedBlockSize = maxEliminated < 0 ? 1 : maxEliminated;
    maxRemainingBlockSize = maxRemaining < 0 ? 1 : maxRemaining;
    maxRemainingBlocksPerResidual = remainingSlots;
    if (!remainingSize.seen) {
        remainingBlockSize = 3;
        maxRemainingBlockSize = 3;
    }

    costFunctions = std::move(newCosts);
    parameterBlocks = std::move(newBlocks);
    parameters = std::move(newParameters);
    costBlockIndices.swap(newIndices);
    costBlockOffsets.swap(newBlockOffsets);
    cells.swap(newCells);
    stockNodes(newCells, cellNodes_);
    unattachedCell = std::move(newUnattached);
    reordered_ = true;
    return true;
}

void OptimizationProblem::reset() {
    // The block records and the tables' nodes stay for the next contents.
    handleOwnedObjects();
    spareRecords_.insert(spareRecords_.end(), parameterBlocks.begin(), parameterBlocks.end());
    clearTermTables();
    parameterBlocks.clear();
    parameters.clear();
    blockOffsets.clear();
    parameterCount = 0;
    blockCount = 0;
    stockNodes(blockIndexByPointer, blockIndexNodes_);
    updateFunctions.clear();
    unattachedUpdateFunctions.clear();
    stockNodes(groupOfBlock, groupOfBlockNodes_);
    stockNodes(groupBlocks, groupBlocksNodes_);
    groupBlockCounts.clear();
    groupSizes.clear();
    stockNodes(cells, cellNodes_);
    unattachedCell = JacobianCell();
    eliminatedBlockSize = -1;
    remainingBlockSize = -1;
    residualBlockSize = -1;
    maxEliminatedBlockSize = -1;
    maxRemainingBlockSize = -1;
    maxRemainingBlocksPerResidual = -1;
    reordered_ = false;
}

bool OptimizationProblem::resetTerms() {
    if (reordered_) {
        return false;
    }
    if (ownsCostFunctions) {
        releaseDistinct(costFunctions, [](CostFunction* cost) { delete cost; });
    }
    clearTermTables();
    for (std::size_t b = 0; b < parameterBlocks.size(); ++b) {
        const ParameterStructure& record = *parameterBlocks[b];
        std::copy(record.values, record.values + record.size,
                  parameters.begin() + static_cast<std::ptrdiff_t>(blockOffsets[b]));
    }
    return true;
}

void OptimizationProblem::clearTermTables() {
    costFunctions.clear();
    costBlockIndices.clear();
    costBlockOffsets.clear();
    totalResidualCount = 0;
    lossGroupCostCounts.clear();
    lossGroupFactors.clear();
    lossGroupThresholds.clear();
    lossGroupSquaredThresholds.clear();
    lossGroupTypes.clear();
    outlierFlags.clear();
}

void OptimizationProblem::reserveOptimizationData(std::int32_t count) {
    if (count < 0) {
        throw std::length_error("OptimizationProblem::reserveOptimizationData: negative count");
    }
    const std::size_t n = static_cast<std::size_t>(count);
    costFunctions.reserve(n);
    // Two blocks a term, as in bundle adjustment; tables of longer terms grow past it.
    costBlockIndices.reserve(n, 2 * n);
    costBlockOffsets.reserve(n, 2 * n);
}

void OptimizationProblem::setParameterUpdate(ParameterUpdateFunction* rule, const float* block) {
    ParameterStructure* record = recordOf(block);
    if (record == nullptr) {
        unattachedUpdateFunctions.push_back(rule);
        return;
    }
    record->update = rule;
    if (std::find(updateFunctions.begin(), updateFunctions.end(), rule) == updateFunctions.end()) {
        updateFunctions.push_back(rule);
    }
}

bool OptimizationProblem::addParameterToGroup(const float* block, std::int32_t group) {
    if (groupOfBlock.count(block) != 0) {
        return true;
    }
    const ParameterStructure* record = recordOf(block);
    if (record == nullptr || group < 0) {
        return false;
    }
    emplaceFromStock(groupOfBlock, groupOfBlockNodes_, block, group);
    entryFromStock(groupBlocks, groupBlocksNodes_, group, [](std::vector<const float*>& list) { list.clear(); })
        .push_back(block);
    const std::size_t g = static_cast<std::size_t>(group);
    if (groupBlockCounts.size() <= g) {
        groupBlockCounts.resize(g + 1, 0);
        groupSizes.resize(g + 1, 0);
    }
    ++groupBlockCounts[g];
    groupSizes[g] += record->size;
    return true;
}

void OptimizationProblem::LossFunctionForSigma(EstimatorType type, float sigma, float threshold) {
    const float used = threshold > 0.0f ? threshold : sigma;
    lossGroupTypes.push_back(type);
    lossGroupFactors.push_back(sigma);
    lossGroupThresholds.push_back(used);
    lossGroupSquaredThresholds.push_back(used * used);
}

ParameterStructure* OptimizationProblem::recordOf(const float* block) const {
    const auto entry = blockIndexByPointer.find(block);
    if (entry == blockIndexByPointer.end()) {
        return nullptr;
    }
    if (!reordered_) {
        return parameterBlocks[static_cast<std::size_t>(entry->second)];
    }
    // The list is in parameter order now, which the index map does not follow.
    for (ParameterStructure* record : parameterBlocks) {
        if (record->values == block) {
            return record;
        }
    }
    return nullptr;
}

void OptimizationProblem::handleObjectLifeTime() {
    handleOwnedObjects();
    for (ParameterStructure* record : parameterBlocks) {
        delete record;
    }
}

void OptimizationProblem::handleOwnedObjects() {
    if (ownsCostFunctions) {
        releaseDistinct(costFunctions, [](CostFunction* cost) { delete cost; });
    }
    if (ownsUpdateFunctions) {
        // A rule may sit in both lists; the attached list releases it, the other skips it.
        std::sort(updateFunctions.begin(), updateFunctions.end(), std::less<ParameterUpdateFunction*>());
        releaseDistinct(unattachedUpdateFunctions, [this](ParameterUpdateFunction* rule) {
            if (!std::binary_search(updateFunctions.begin(), updateFunctions.end(), rule,
                                    std::less<ParameterUpdateFunction*>())) {
                delete rule;
            }
        });
        releaseDistinct(updateFunctions, [](ParameterUpdateFunction* rule) { delete rule; });
    }
}

}  // namespace keldra
