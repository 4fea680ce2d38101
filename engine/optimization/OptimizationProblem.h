#pragma once

#include "engine/optimization/EstimatorType.h"
#include "engine/optimization/JacobianCell.h"
#include "engine/optimization/TermBlockTable.h"

#include <cstdint>
#include <map>
#include <vector>

namespace keldra {

class CostFunction;
class ParameterStructure;
class ParameterUpdateFunction;

// One nonlinear least-squares problem: cost terms over parameter blocks that live in the
// caller's memory. The tables are public because the Jacobian layouts, the linear solvers and
// the minimisers read them directly; builders only call the operations and set the fields the
// comments name (`constant` on block records, loss fields on terms, `lossGroupCostCounts`).
//
// Calling order: construct (or reset); optionally reserveOptimizationData; addCostFunction for
// every term, with setParameterUpdate / addParameterToGroup / constant flags / loss groups as
// needed; then a minimiser, which reorders the problem when it uses the Schur-complement solver,
// lays out the Jacobian and solves; then destroy or reset. One thread at a time.
//
// Blocks must stay valid while the problem lives; the minimisers write the result back through
// them. The problem deletes its block records always, and its terms and update rules while the
// ownership flags are set (each object once, however often it was handed over).
class OptimizationProblem {
public:
    // Most blocks a term may have; a term with more is refused.
    static constexpr int kMaxBlocksPerCost = 8;

    OptimizationProblem() = default;
    OptimizationProblem(const OptimizationProblem&) = delete;
    OptimizationProblem& operator=(const OptimizationProblem&) = delete;
    ~OptimizationProblem();

    // Registers `cost` over the blocks starting at `blocks` with the given sizes: a pointer seen
    // before refers to the same block (its first size stays), a new one gets a record and its
    // current values are copied into `parameters`. Sets the term's block count and sizes.
    // Refused (false, nothing changes, the caller keeps `cost`) for a null term, more than
    // kMaxBlocksPerCost blocks, a size list of another length, a null block, a new block of
    // size 0 or less, or a problem that was already reordered.
    bool addCostFunction(CostFunction* cost, const std::vector<float*>& blocks, const std::vector<std::int32_t>& sizes);

    // Reorders blocks and terms for the Schur-complement solver: blocks by ascending group number
    // (group 0, the eliminated group, first), within a group in the order they were grouped;
    // terms grouped by the first free group-0 block they touch, in block order, the terms that
    // touch none last. Builds `cells`, `unattachedCell` and the block-size summary.
    // Refused (false, nothing changes) when a block is in no group, group 0 has no block, a term
    // touches two free group-0 blocks (a row has one eliminated slot), or the problem was
    // reordered before (the index tables would no longer match the registration order).
    bool reorderParameterAndCost();
    bool reordered() const { return reordered_; }

    // Empties the problem for reuse: deletes what it owns, clears every table (keeping list
    // storage, and the block records and table nodes for the next contents), counts to 0,
    // block-size summary to -1. The ownership flags keep their values.
    void reset();
    // Empties the problem of its terms, loss groups and outlier flags for another run over the
    // same blocks: deletes the terms it owns, keeps the block records (their rules and `constant`
    // flags) and takes the working values afresh from the blocks' memory, so that a problem
    // rebuilt for every run makes no records. Refused (false, nothing changes) once reordered.
    bool resetTerms();
    // Reserves room for `count` terms in the term list and the per-term tables.
    // Throws std::length_error for a negative count.
    void reserveOptimizationData(std::int32_t count);
    // Attaches `rule` to the registered block that starts at `block` (replacing an earlier rule
    // of that block) and files it once among `updateFunctions`. For any other pointer the rule
    // is only filed in `unattachedUpdateFunctions`, so that it is released with the problem.
    void setParameterUpdate(ParameterUpdateFunction* rule, const float* block);
    // Puts a registered block into group `group` (0 or greater). A block keeps its first group:
    // true without a change when it is grouped already. False for an unregistered pointer or a
    // negative group.
    bool addParameterToGroup(const float* block, std::int32_t group);
    // Appends one loss group: `type`, `sigma`, the threshold (`threshold` when greater than 0,
    // else `sigma`) and its square. Its index is the previous number of loss groups. The
    // group's member count in `lossGroupCostCounts` is the builder's to keep.
    void LossFunctionForSigma(EstimatorType type, float sigma, float threshold);

    // Terms in evaluation order (insertion order until reordered).
    std::vector<CostFunction*> costFunctions;
    // Block records in parameter order (registration order until reordered).
    std::vector<ParameterStructure*> parameterBlocks;
    // Working copy of all parameter values, blocks concatenated in `parameterBlocks` order.
    std::vector<float> parameters;
    // Per term (in `costFunctions` order): index in `parameterBlocks` and first position in
    // `parameters` of each of its blocks, one value per block.
    TermBlockTable<std::int32_t> costBlockIndices;
    TermBlockTable<std::int32_t> costBlockOffsets;
    // Running offsets in registration order, one more than there are blocks (building only).
    std::vector<std::int32_t> blockOffsets;
    std::int32_t totalResidualCount = 0;
    std::int32_t parameterCount = 0;
    std::int32_t blockCount = 0;
    // Block start -> index in registration order; not changed by reordering.
    std::map<const float*, std::int32_t> blockIndexByPointer;
    std::vector<ParameterUpdateFunction*> updateFunctions;            // attached, each once
    std::vector<ParameterUpdateFunction*> unattachedUpdateFunctions;  // kept only for release
    // Parameter groups: block -> group, and group -> blocks in the order they were grouped;
    // per-group block and parameter counts, indexed by group number.
    std::map<const float*, std::int32_t> groupOfBlock;
    std::map<std::int32_t, std::vector<const float*>> groupBlocks;
    std::vector<std::int32_t> groupBlockCounts;
    std::vector<std::int32_t> groupSizes;
    // The Schur layout: one cell per eliminated block position, and the terms without one.
    std::map<std::int32_t, JacobianCell> cells;
    JacobianCell unattachedCell;
    // Block-size summary written by the reordering; -1 where sizes differ or none was seen.
    std::int32_t eliminatedBlockSize = -1;
    std::int32_t remainingBlockSize = -1;
    std::int32_t residualBlockSize = -1;
    std::int32_t maxEliminatedBlockSize = -1;
    std::int32_t maxRemainingBlockSize = -1;
    // Remaining-block slots a Jacobian row of the Schur layout needs.
    std::int32_t maxRemainingBlocksPerResidual = -1;
    // Loss groups (terms sharing one robust scale), one entry per group.
    std::vector<std::int32_t> lossGroupCostCounts;
    std::vector<float> lossGroupFactors;
    std::vector<float> lossGroupThresholds;
    std::vector<float> lossGroupSquaredThresholds;
    std::vector<EstimatorType> lossGroupTypes;
    // One flag per term in `costFunctions` order, written by the reweighting minimiser.
    std::vector<bool> outlierFlags;
    bool ownsCostFunctions = true;
    bool ownsUpdateFunctions = true;

private:
    // Nodes and block records of earlier contents, taken again by the tables as they fill, so
    // that a problem reset and rebuilt for run after run stops allocating.
    template <typename Table>
    using NodeStock = std::vector<typename Table::node_type>;
    NodeStock<std::map<const float*, std::int32_t>> blockIndexNodes_;
    NodeStock<std::map<const float*, std::int32_t>> groupOfBlockNodes_;
    NodeStock<std::map<std::int32_t, std::vector<const float*>>> groupBlocksNodes_;
    NodeStock<std::map<std::int32_t, JacobianCell>> cellNodes_;
    std::vector<ParameterStructure*> spareRecords_;
    // Reordering's scratch, kept with the problem.
    std::map<std::int32_t, JacobianCell> newCells_;

    // The record of a registered block, null for any other pointer.
    ParameterStructure* recordOf(const float* block) const;
    // Appends the record of a new block and its current values.
    void addParameterFunction(float* block, std::int32_t size);
    // Deletes the owned terms and rules (each once) and every block record.
    void handleObjectLifeTime();
    // Deletes the owned terms and rules, each once.
    void handleOwnedObjects();
    // Empties the term lists and their tables, the loss groups and the outlier flags.
    void clearTermTables();

    bool reordered_ = false;
};

}  // namespace keldra
