/*
 * Tests OptimizationProblem end to end on tiny bundle-adjustment shapes. Terms are registered over
 * caller-owned float blocks, which are copied into one working vector. Blocks are assigned to
 * groups, and reorderParameterAndCost is called once to sort blocks by group and terms by their
 * single eliminated block into Schur cells. The tests then check what reset and resetTerms keep,
 * refuse or release. Calls must follow the order register, group, reorder: reordering twice,
 * adding terms afterwards, or calling resetTerms after a reorder is refused. CountedTerm and
 * CountedRule count their destructions through a caller's int, so ownership of terms and update
 * rules can be checked.
 */
#include "engine/optimization/CostFunction.h"
#include "engine/optimization/OptimizationProblem.h"
#include "engine/optimization/ParameterStructure.h"
#include "engine/optimization/ParameterUpdateFunction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

namespace keldra {
namespace {

// A term that counts its destructions; the problem tests need no residuals.
class CountedTerm : public CostFunction {
public:
    // A null counter means the destruction goes uncounted. This is used for terms whose release no
    // test checks.
    CountedTerm(std::int32_t residuals, int* destroyed) : CostFunction(residuals), destroyed_(destroyed) {}
    ~CountedTerm() override {
        if (destroyed_ != nullptr) {
            ++*destroyed_;
        }
    }
    // Evaluation always succeeds and writes nothing, because these tests never evaluate residuals.
    bool EvaluateCostFunction(const float* const*, float*, float**) const override { return true; }

private:
    int* destroyed_;
};

class CountedRule : public ParameterUpdateFunction {
public:
    explicit CountedRule(int* destroyed) : destroyed_(destroyed) {}
    // The counter is incremented unconditionally, so it must be non-null and must outlive the
    // rule.
    ~CountedRule() override { ++*destroyed_; }
    void parameterUpdate(const float*, const float*, float*) const override {}

private:
    int* destroyed_;
};

// Copies the first count slots of one term's table row. Callers pass the term's block count.
std::vector<std::int32_t> slots(TermBlockTable<std::int32_t>::Range entry, std::int32_t count) {
    return std::vector<std::int32_t>(entry.begin(), entry.begin() + count);
}

// Two points of 3 and one camera of 6, the shape of a small bundle adjustment.
struct BundleFixture : ::testing::Test {
    float p1[3] = {1, 2, 3};
    float p2[3] = {4, 5, 6};
    float c1[6] = {10, 11, 12, 13, 14, 15};
    OptimizationProblem problem;

    // Registers a fresh two-residual term over the camera first and the point second, with sizes
    // {6, 3}. The problem keeps the term and frees it uncounted.
    CountedTerm* observe(float* camera, float* point) {
        auto* term = new CountedTerm(2, nullptr);
        EXPECT_TRUE(problem.addCostFunction(term, {camera, point}, {6, 3}));
        return term;
    }
    // Points go to group 0 and the camera to group 1. The tests show that group-0 blocks are the
    // ones reordering marks as eliminated.
    void groupAll() {
        ASSERT_TRUE(problem.addParameterToGroup(p1, 0));
        ASSERT_TRUE(problem.addParameterToGroup(p2, 0));
        ASSERT_TRUE(problem.addParameterToGroup(c1, 1));
    }
    // Finds a block record by the caller's pointer. It throws for an unregistered pointer, so the
    // test fails instead of dereferencing nothing.
    ParameterStructure& record(const float* block) {
        for (ParameterStructure* r : problem.parameterBlocks) {
            if (r->values == block) {
                return *r;
            }
        }
        throw std::logic_error("no such block");
    }
};

// Blocks are numbered in first-seen order, c1 0, p2 1, p1 2, so offsets are 0, 6, 9 and 12. Two
// terms of two residuals give 4 residuals in total.
TEST_F(BundleFixture, RegistrationSharesBlocksAndCopiesValues) {
    CountedTerm* first = observe(c1, p2);
    CountedTerm* second = observe(c1, p1);
    c1[0] = -1.0f;  // the working copy keeps the values of registration time

    EXPECT_EQ(problem.blockCount, 3);
    EXPECT_EQ(problem.parameterCount, 12);
    EXPECT_EQ(problem.totalResidualCount, 4);
    EXPECT_EQ(problem.blockOffsets, (std::vector<std::int32_t>{0, 6, 9, 12}));
    EXPECT_EQ(problem.parameters, (std::vector<float>{10, 11, 12, 13, 14, 15, 4, 5, 6, 1, 2, 3}));
    // The second term (c1, p1) refers to blocks 0 and 2, whose working values start at 0 and 9.
    EXPECT_EQ(slots(problem.costBlockIndices[1], 2), (std::vector<std::int32_t>{0, 2}));
    EXPECT_EQ(slots(problem.costBlockOffsets[1], 2), (std::vector<std::int32_t>{0, 9}));
    EXPECT_EQ(problem.costBlockIndices.count(1), 2u);
    // Both terms name the same record for c1, so the shared block is stored once.
    EXPECT_EQ(problem.costBlockIndices[0][0], problem.costBlockIndices[1][0]);
    EXPECT_EQ(second->parameterBlockCount, 2);
    EXPECT_EQ(first->blockSizes, (std::vector<std::int32_t>{6, 3}));
}

// Registering p1 again with size 6 is accepted but changes nothing: the block stays at 3 floats
// and the count at 3.
TEST_F(BundleFixture, FirstRegisteredSizeOfABlockStays) {
    auto* term = new CountedTerm(1, nullptr);
    ASSERT_TRUE(problem.addCostFunction(term, {p1}, {3}));
    auto* wider = new CountedTerm(1, nullptr);
    ASSERT_TRUE(problem.addCostFunction(wider, {p1}, {6}));
    EXPECT_EQ(problem.parameterBlocks[0]->size, 3);
    EXPECT_EQ(problem.parameterCount, 3);
}

// Groups {0: p1, p2; 1: c1} and terms (c1, p2), (c1, p1), (c1, p2).
TEST_F(BundleFixture, ReorderingGroupsBlocksAndTermsIntoCells) {
    // Term a is (c1, p2), b is (c1, p1) and c is (c1, p2), each in camera, point order.
    CountedTerm* a = observe(c1, p2);
    CountedTerm* b = observe(c1, p1);
    CountedTerm* c = observe(c1, p2);
    groupAll();
    // This edit after registration appears in the reordered working values, showing that
    // reordering copies from the blocks again.
    p1[0] = 100.0f;  // reordering reads the blocks again

    ASSERT_TRUE(problem.reorderParameterAndCost());

    ASSERT_EQ(problem.parameterBlocks.size(), 3u);
    // Group 0 comes first in the order its blocks were grouped, p1 then p2, and c1 from group 1
    // comes last. The layout is now p1 0..2, p2 3..5, c1 6..11.
    EXPECT_EQ(problem.parameterBlocks[0]->values, p1);
    EXPECT_EQ(problem.parameterBlocks[1]->values, p2);
    EXPECT_EQ(problem.parameterBlocks[2]->values, c1);
    EXPECT_EQ(problem.parameters, (std::vector<float>{100, 2, 3, 4, 5, 6, 10, 11, 12, 13, 14, 15}));
    // Terms are sorted by their eliminated block: b over p1 first, then a and c over p2 in
    // registration order.
    EXPECT_EQ(problem.costFunctions, (std::vector<CostFunction*>{b, a, c}));
    // Slots keep each term's own block order, camera first: c1 is now block 2 at column 6 and p1
    // is block 0 at column 0. Term c's point, p2, sits at column 3.
    EXPECT_EQ(slots(problem.costBlockIndices[0], 2), (std::vector<std::int32_t>{2, 0}));
    EXPECT_EQ(slots(problem.costBlockOffsets[0], 2), (std::vector<std::int32_t>{6, 0}));
    EXPECT_EQ(slots(problem.costBlockOffsets[2], 2), (std::vector<std::int32_t>{6, 3}));
    // Building tables keep the registration order.
    EXPECT_EQ(problem.blockIndexByPointer.at(c1), 0);
    EXPECT_EQ(problem.blockOffsets, (std::vector<std::int32_t>{0, 6, 9, 12}));

    // There is one cell per eliminated block, keyed by its position: cell 0 holds p1 with term b,
    // and cell 1 holds p2 with terms a and c.
    ASSERT_EQ(problem.cells.size(), 2u);
    const JacobianCell& cell0 = problem.cells.at(0);
    // Rows equal the residuals of the cell's terms: 2 for b, and 4 for a plus c in cell 1.
    EXPECT_EQ(cell0.rowCount, 2);
    EXPECT_EQ(cell0.eliminatedSize, 3);
    EXPECT_EQ(cell0.eliminatedOffset, 0);
    EXPECT_EQ(cell0.residualRows, (std::vector<std::int32_t>{2}));
    // The remaining blocks map a block's column to its size. Here the camera at column 6 is 6
    // wide.
    EXPECT_EQ(cell0.remainingBlocks, (JacobianCell::BlockColumns{{6, 6}}));
    const JacobianCell& cell1 = problem.cells.at(1);
    EXPECT_EQ(cell1.rowCount, 4);
    EXPECT_EQ(cell1.eliminatedOffset, 3);
    EXPECT_EQ(cell1.residualRows, (std::vector<std::int32_t>{2, 2}));
    // There is one entry of remaining blocks for each term of the cell.
    EXPECT_EQ(cell1.residualRemainingBlocks.size(), 2u);
    // Every term has an eliminated block, so the cell for terms without one stays empty.
    EXPECT_EQ(problem.unattachedCell.rowCount, 0);
    EXPECT_TRUE(problem.parameterBlocks[0]->eliminated);
    EXPECT_TRUE(problem.parameterBlocks[1]->eliminated);
    EXPECT_FALSE(problem.parameterBlocks[2]->eliminated);
    EXPECT_EQ(problem.parameterBlocks[2]->position, 2);

    // The uniform sizes are 3 for eliminated blocks, 6 for remaining blocks and 2 residuals per
    // term. Each term touches exactly one remaining block.
    EXPECT_EQ(problem.eliminatedBlockSize, 3);
    EXPECT_EQ(problem.remainingBlockSize, 6);
    EXPECT_EQ(problem.residualBlockSize, 2);
    EXPECT_EQ(problem.maxEliminatedBlockSize, 3);
    EXPECT_EQ(problem.maxRemainingBlockSize, 6);
    EXPECT_EQ(problem.maxRemainingBlocksPerResidual, 1);
}

// Compares every cell field the layout checks rely on, member by member.
void expectSameCell(const JacobianCell& a, const JacobianCell& b) {
    EXPECT_EQ(a.rowCount, b.rowCount);
    EXPECT_EQ(a.eliminatedSize, b.eliminatedSize);
    EXPECT_EQ(a.eliminatedOffset, b.eliminatedOffset);
    EXPECT_EQ(a.residualRows, b.residualRows);
    EXPECT_EQ(a.remainingBlocks, b.remainingBlocks);
    EXPECT_EQ(a.residualRemainingBlocks, b.residualRemainingBlocks);
}

// Reset, a problem keeps its block records and table nodes for what comes next: rebuilt with
// other blocks, a constant block where there was none and other groups, it holds exactly what
// a new problem built the same way holds.
TEST_F(BundleFixture, AProblemResetAfterARunIsBuiltAsANewOneIs) {
    // The first run has p1 constant and is reordered before reset. The second build below adds the
    // new blocks q and d, keeps c1 and p2, and makes c1 the constant block instead.
    observe(c1, p2);
    observe(c1, p1);
    groupAll();
    record(p1).constant = true;
    ASSERT_TRUE(problem.reorderParameterAndCost());
    problem.reset();

    float q[3] = {7, 8, 9};
    float d[6] = {20, 21, 22, 23, 24, 25};
    // Builds the same terms, groups and constant flag in the same order into either problem, so
    // the reused and the fresh one can be compared field by field.
    const auto build = [&](OptimizationProblem& into) {
        ASSERT_TRUE(into.addCostFunction(new CountedTerm(2, nullptr), {d, q}, {6, 3}));
        ASSERT_TRUE(into.addCostFunction(new CountedTerm(2, nullptr), {c1, q}, {6, 3}));
        ASSERT_TRUE(into.addCostFunction(new CountedTerm(2, nullptr), {c1, p2}, {6, 3}));
        ASSERT_TRUE(into.addParameterToGroup(p2, 0));
        ASSERT_TRUE(into.addParameterToGroup(q, 0));
        ASSERT_TRUE(into.addParameterToGroup(c1, 1));
        ASSERT_TRUE(into.addParameterToGroup(d, 1));
        // The constant flag is set through the registration index, before reordering moves the
        // records.
        into.parameterBlocks[static_cast<std::size_t>(into.blockIndexByPointer.at(c1))]->constant = true;
        ASSERT_TRUE(into.reorderParameterAndCost());
    };
    OptimizationProblem fresh;
    build(problem);
    build(fresh);

    ASSERT_EQ(problem.parameterBlocks.size(), fresh.parameterBlocks.size());
    for (std::size_t b = 0; b < fresh.parameterBlocks.size(); ++b) {
        SCOPED_TRACE(b);
        const ParameterStructure& reused = *problem.parameterBlocks[b];
        const ParameterStructure& made = *fresh.parameterBlocks[b];
        EXPECT_EQ(reused.values, made.values);
        EXPECT_EQ(reused.size, made.size);
        // No rule is set in either build, so both update pointers must be null. A record still
        // holding an old rule would differ here.
        EXPECT_EQ(reused.update, made.update);
        EXPECT_EQ(reused.constant, made.constant);
        EXPECT_EQ(reused.position, made.position);
        EXPECT_EQ(reused.eliminated, made.eliminated);
    }
    EXPECT_EQ(problem.parameters, fresh.parameters);
    EXPECT_EQ(problem.costBlockIndices, fresh.costBlockIndices);
    EXPECT_EQ(problem.costBlockOffsets, fresh.costBlockOffsets);
    EXPECT_EQ(problem.blockIndexByPointer, fresh.blockIndexByPointer);
    EXPECT_EQ(problem.groupOfBlock, fresh.groupOfBlock);
    EXPECT_EQ(problem.groupBlocks, fresh.groupBlocks);
    EXPECT_EQ(problem.groupSizes, fresh.groupSizes);
    ASSERT_EQ(problem.cells.size(), fresh.cells.size());
    // Cell sizes were asserted equal above, so the reused iterator stays in range while both maps
    // are walked in key order.
    for (auto reused = problem.cells.begin(), made = fresh.cells.begin(); made != fresh.cells.end(); ++reused, ++made) {
        SCOPED_TRACE(made->first);
        EXPECT_EQ(reused->first, made->first);
        expectSameCell(reused->second, made->second);
    }
    expectSameCell(problem.unattachedCell, fresh.unattachedCell);
    EXPECT_EQ(problem.maxRemainingBlocksPerResidual, fresh.maxRemainingBlocksPerResidual);
}

// The block lists of the Schur layout keep column order and the first size of a column as an
// ordered map does, also past the entries they hold in place.
TEST(JacobianCellBlockColumns, KeepColumnOrderAndTheFirstSizeOfAColumnAsAMapDoes) {
    using Entries = std::vector<std::pair<std::int32_t, std::int32_t>>;
    // The cases are an empty list, a single entry, and unordered lists with repeated columns (12,
    // then 0 and 18). Each repeated column's later size must be ignored.
    const std::vector<Entries> cases{
        {},
        {{6, 6}},
        {{12, 6}, {6, 6}, {12, 3}},
        {{30, 6}, {0, 3}, {18, 6}, {6, 6}, {24, 6}, {0, 9}, {12, 6}, {42, 3}, {36, 6}, {18, 1}},
    };
    for (const Entries& entries : cases) {
        SCOPED_TRACE(entries.size());
        JacobianCell::BlockColumns list;
        std::map<std::int32_t, std::int32_t> reference;
        // The second round runs after clear() to check that an emptied list behaves like a new
        // one.
        for (int round = 0; round < 2; ++round) {
            for (const auto& [column, size] : entries) {
                // emplace must return the same iterator target and inserted flag as std::map. A
                // repeated column yields false and the first size.
                const auto [at, made] = list.emplace(column, size);
                const auto [expected, expectedMade] = reference.emplace(column, size);
                EXPECT_EQ(made, expectedMade);
                EXPECT_EQ(at->first, expected->first);
                EXPECT_EQ(at->second, expected->second);
            }
            const Entries listed(list.begin(), list.end());
            EXPECT_EQ(listed, Entries(reference.begin(), reference.end()));
            // Columns -1 to 44 are probed so that absent keys below, between and above the entries
            // are checked as well.
            for (std::int32_t column = -1; column < 45; ++column) {
                const bool listed = reference.count(column) != 0;
                ASSERT_EQ(list.find(column) != list.end(), listed) << column;
                if (listed) {
                    EXPECT_EQ(list.find(column)->second, reference.at(column));
                }
            }
            // Emptied, the list fills again as a new one.
            list.clear();
            reference.clear();
            EXPECT_TRUE(list.empty());
        }
    }
}

// With p1 constant, term b (c1, p1) has no eliminated block. It goes to the unattached cell and is
// placed after a.
TEST_F(BundleFixture, TermOfAConstantPointGoesToTheUnattachedCellLast) {
    CountedTerm* a = observe(c1, p2);
    CountedTerm* b = observe(c1, p1);
    groupAll();
    record(p1).constant = true;

    ASSERT_TRUE(problem.reorderParameterAndCost());

    EXPECT_EQ(problem.costFunctions, (std::vector<CostFunction*>{a, b}));
    ASSERT_EQ(problem.cells.size(), 1u);
    // The only cell is keyed 1, p2's position, because the constant p1 still occupies position 0.
    EXPECT_EQ(problem.cells.count(1), 1u);
    // p2 keeps its columns after the constant p1: its cell starts there, not at 0.
    EXPECT_EQ(problem.cells.at(1).eliminatedOffset, 3);
    // The unattached cell has no eliminated block, so its size and offset are -1.
    EXPECT_EQ(problem.unattachedCell.eliminatedSize, -1);
    EXPECT_EQ(problem.unattachedCell.eliminatedOffset, -1);
    EXPECT_EQ(problem.unattachedCell.rowCount, 2);
    // Only the camera is a remaining block of that term; the constant point is not.
    EXPECT_EQ(problem.unattachedCell.remainingBlocks, (JacobianCell::BlockColumns{{6, 6}}));
    EXPECT_FALSE(record(p1).eliminated);
    EXPECT_EQ(problem.eliminatedBlockSize, 3);
    EXPECT_EQ(problem.maxEliminatedBlockSize, 3);
}

// c1 is constant, and a second term with a single residual uses p2 alone.
TEST_F(BundleFixture, SummaryWithoutRemainingBlocksAndWithMixedSizes) {
    // Only the camera is constant: no remaining block at all.
    observe(c1, p1);
    auto* single = new CountedTerm(1, nullptr);
    ASSERT_TRUE(problem.addCostFunction(single, {p2}, {3}));
    groupAll();
    record(c1).constant = true;
    ASSERT_TRUE(problem.reorderParameterAndCost());
    EXPECT_EQ(problem.remainingBlockSize, 3);
    EXPECT_EQ(problem.maxRemainingBlockSize, 3);
    // -1 marks terms whose residual counts differ, here 2 and 1.
    EXPECT_EQ(problem.residualBlockSize, -1);  // a 2-residual and a 1-residual term
    EXPECT_EQ(problem.eliminatedBlockSize, 3);
}

TEST_F(BundleFixture, ReorderingIsRefusedWithoutChangesWhenTheProblemDoesNotFit) {
    observe(c1, p1);
    ASSERT_TRUE(problem.addParameterToGroup(p1, 0));
    // The camera has no group, so the reorder is refused. Records keep registration order, with c1
    // first and position -1.
    EXPECT_FALSE(problem.reorderParameterAndCost());  // the camera is in no group
    EXPECT_EQ(problem.parameterBlocks[0]->values, c1);
    EXPECT_EQ(problem.parameterBlocks[0]->position, -1);

    ASSERT_TRUE(problem.addParameterToGroup(c1, 1));
    ASSERT_TRUE(problem.reorderParameterAndCost());
    // A second reorder is refused. Adding a term after reordering is also refused, and the
    // rejected term stays the caller's to delete.
    EXPECT_FALSE(problem.reorderParameterAndCost());  // a second time
    auto* late = new CountedTerm(2, nullptr);
    EXPECT_FALSE(problem.addCostFunction(late, {c1, p2}, {6, 3}));
    delete late;
}

TEST_F(BundleFixture, ReorderingIsRefusedWhenGroupZeroIsEmptyOrATermHasTwoEliminatedBlocks) {
    observe(c1, p1);
    ASSERT_TRUE(problem.addParameterToGroup(p1, 1));
    ASSERT_TRUE(problem.addParameterToGroup(c1, 2));
    // With p1 in group 1 and c1 in group 2, group 0 is empty, so the reorder is refused.
    EXPECT_FALSE(problem.reorderParameterAndCost());

    OptimizationProblem twoPoints;
    auto* term = new CountedTerm(2, nullptr);
    ASSERT_TRUE(twoPoints.addCostFunction(term, {p1, p2}, {3, 3}));
    ASSERT_TRUE(twoPoints.addParameterToGroup(p1, 0));
    ASSERT_TRUE(twoPoints.addParameterToGroup(p2, 0));
    // Two eliminated blocks in one term are refused and no positions are assigned. Making one of
    // them constant leaves one eliminated block per term.
    EXPECT_FALSE(twoPoints.reorderParameterAndCost());
    EXPECT_EQ(twoPoints.parameterBlocks[1]->position, -1);
    twoPoints.parameterBlocks[1]->constant = true;  // one of them held: fine
    EXPECT_TRUE(twoPoints.reorderParameterAndCost());
}

TEST_F(BundleFixture, ResetTermsKeepsTheBlocksAndRereadsTheirValues) {
    int destroyed = 0;
    // Only this term's destruction is counted. A count of 1 after resetTerms shows that owned
    // terms are deleted.
    problem.addCostFunction(new CountedTerm(2, &destroyed), {c1, p1}, {6, 3});
    observe(c1, p2);
    record(p1).constant = true;
    problem.LossFunctionForSigma(EstimatorType::Huber, 2.0f, 0.0f);
    // These are filled by hand so the test can see resetTerms clear them.
    problem.lossGroupCostCounts.push_back(2);
    problem.outlierFlags.assign(2, true);
    // Edits made after registration: resetTerms copies the blocks' current values, so 99 lands at
    // index 5 (c1) and -7 at index 7 (p1 starts at 6).
    p1[1] = -7.0f;
    c1[5] = 99.0f;

    ASSERT_TRUE(problem.resetTerms());
    EXPECT_EQ(destroyed, 1);  // the problem owned the terms
    EXPECT_TRUE(problem.costFunctions.empty());
    EXPECT_TRUE(problem.costBlockIndices.empty());
    EXPECT_TRUE(problem.costBlockOffsets.empty());
    EXPECT_EQ(problem.totalResidualCount, 0);
    EXPECT_TRUE(problem.lossGroupTypes.empty());
    EXPECT_TRUE(problem.lossGroupCostCounts.empty());
    EXPECT_TRUE(problem.outlierFlags.empty());
    // Blocks, their records and their flags stay; the working values are the blocks' own now.
    EXPECT_EQ(problem.blockCount, 3);
    EXPECT_EQ(problem.parameterCount, 12);
    EXPECT_TRUE(record(p1).constant);
    EXPECT_EQ(problem.parameters,
              (std::vector<float>{10, 11, 12, 13, 14, 99, 1, -7, 3, 4, 5, 6}));

    // New terms over the kept blocks make no new records.
    observe(c1, p1);
    EXPECT_EQ(problem.blockCount, 3);
    EXPECT_EQ(problem.totalResidualCount, 2);
    EXPECT_EQ(slots(problem.costBlockOffsets[0], 2), (std::vector<std::int32_t>{0, 6}));

    // A reordered problem no longer matches its registration order: refused, nothing changes.
    groupAll();
    ASSERT_TRUE(problem.reorderParameterAndCost());
    // Once reordered, resetTerms refuses and the one term stays registered.
    EXPECT_FALSE(problem.resetTerms());
    EXPECT_EQ(problem.costFunctions.size(), 1u);
}

TEST(OptimizationProblem, TermsThatDoNotFitAreRefusedAndStayTheCallers) {
    float a[3] = {};
    float b[3] = {};
    std::vector<float> many(27);
    std::vector<float*> nine;
    for (int i = 0; i < 9; ++i) {
        nine.push_back(many.data() + 3 * i);
    }
    struct Case {
        const char* name;
        std::vector<float*> blocks;
        std::vector<std::int32_t> sizes;
    };
    // Each case is refused: more than eight blocks, sizes of another length, a null block, a
    // zero-sized new block, and a negative size.
    const Case cases[] = {
        {"nine blocks", nine, std::vector<std::int32_t>(9, 3)},
        {"sizes of another length", {a, b}, {3}},
        {"null block", {a, nullptr}, {3, 3}},
        {"empty new block", {a}, {0}},
        {"negative size", {b}, {-3}},
    };
    OptimizationProblem problem;
    int destroyed = 0;
    CountedTerm term(2, &destroyed);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(problem.addCostFunction(&term, c.blocks, c.sizes));
    }
    EXPECT_FALSE(problem.addCostFunction(nullptr, {a}, {3}));
    EXPECT_TRUE(problem.costFunctions.empty());
    EXPECT_EQ(problem.blockCount, 0);
    // A zero block count shows that no refusal wrote into the term.
    EXPECT_EQ(term.parameterBlockCount, 0);

    // Eight blocks fit.
    std::vector<float*> eight(nine.begin(), nine.begin() + 8);
    // The term lives on the stack, so ownsCostFunctions is cleared below to keep the problem from
    // deleting it.
    EXPECT_TRUE(problem.addCostFunction(&term, eight, std::vector<std::int32_t>(8, 3)));
    problem.ownsCostFunctions = false;
}

TEST(OptimizationProblem, GroupsKeepTheFirstGroupAndRefuseUnknownBlocks) {
    float a[3] = {};
    float b[6] = {};
    float unknown[3] = {};
    OptimizationProblem problem;
    ASSERT_TRUE(problem.addCostFunction(new CountedTerm(2, nullptr), {a, b}, {3, 6}));

    EXPECT_FALSE(problem.addParameterToGroup(unknown, 0));
    // Both refusals, an unknown block and a negative group, leave the group table empty.
    EXPECT_FALSE(problem.addParameterToGroup(a, -1));
    EXPECT_TRUE(problem.groupOfBlock.empty());
    EXPECT_TRUE(problem.addParameterToGroup(b, 2));
    EXPECT_TRUE(problem.addParameterToGroup(a, 0));
    // A second grouping call succeeds but the first group, 0, is kept.
    EXPECT_TRUE(problem.addParameterToGroup(a, 1));  // already in group 0
    EXPECT_EQ(problem.groupOfBlock.at(a), 0);
    // The per-group tables grow to the highest group index used, so the unused group 1 gets zeros.
    EXPECT_EQ(problem.groupBlockCounts, (std::vector<std::int32_t>{1, 0, 1}));
    EXPECT_EQ(problem.groupSizes, (std::vector<std::int32_t>{3, 0, 6}));
    EXPECT_EQ(problem.groupBlocks.at(2), (std::vector<const float*>{b}));
}

TEST(OptimizationProblem, OwnedObjectsAreReleasedOnceAndResetKeepsTheFlags) {
    float a[3] = {};
    float b[3] = {};
    float unknown[3] = {};
    int termsDestroyed = 0;
    int rulesDestroyed = 0;
    {
        OptimizationProblem problem;
        auto* term = new CountedTerm(2, &termsDestroyed);
        ASSERT_TRUE(problem.addCostFunction(term, {a}, {3}));
        // The same term object is used twice, yet it is released only once.
        ASSERT_TRUE(problem.addCostFunction(term, {b}, {3}));  // the same term twice
        auto* shared = new CountedRule(&rulesDestroyed);
        problem.setParameterUpdate(shared, a);
        problem.setParameterUpdate(shared, b);
        // A rule for an unregistered block goes to the unattached list. That list ends with three
        // entries: shared once and stray twice, while shared appears once in updateFunctions.
        problem.setParameterUpdate(shared, unknown);
        auto* stray = new CountedRule(&rulesDestroyed);
        problem.setParameterUpdate(stray, unknown);
        problem.setParameterUpdate(stray, unknown);
        EXPECT_EQ(problem.updateFunctions.size(), 1u);
        EXPECT_EQ(problem.unattachedUpdateFunctions.size(), 3u);
        EXPECT_EQ(problem.parameterBlocks[1]->update, shared);
    }
    EXPECT_EQ(termsDestroyed, 1);
    // Each rule is released exactly once, however many times it was attached.
    EXPECT_EQ(rulesDestroyed, 2);

    // Terms from a pool of the builder: reset leaves them alive and the problem empty.
    int pooledDestroyed = 0;
    CountedTerm pooled(2, &pooledDestroyed);
    OptimizationProblem problem;
    // The flag is cleared before adding because the pooled term lives on the stack.
    problem.ownsCostFunctions = false;
    ASSERT_TRUE(problem.addCostFunction(&pooled, {a}, {3}));
    problem.setParameterUpdate(new CountedRule(&rulesDestroyed), a);
    problem.LossFunctionForSigma(EstimatorType::Huber, 2.0f, 0.0f);
    ASSERT_TRUE(problem.addParameterToGroup(a, 0));
    ASSERT_TRUE(problem.reorderParameterAndCost());
    problem.reset();
    // reset releases the owned rule (2 becomes 3) but keeps the pooled term and both ownership
    // flags.
    EXPECT_EQ(rulesDestroyed, 3);
    EXPECT_EQ(pooledDestroyed, 0);
    EXPECT_FALSE(problem.ownsCostFunctions);
    EXPECT_TRUE(problem.ownsUpdateFunctions);
    EXPECT_TRUE(problem.costFunctions.empty());
    EXPECT_TRUE(problem.parameterBlocks.empty());
    EXPECT_TRUE(problem.cells.empty());
    EXPECT_TRUE(problem.lossGroupTypes.empty());
    EXPECT_EQ(problem.parameterCount, 0);
    EXPECT_EQ(problem.maxRemainingBlocksPerResidual, -1);
    EXPECT_FALSE(problem.reordered());
    // The object holds a new problem.
    ASSERT_TRUE(problem.addCostFunction(&pooled, {b}, {3}));
    EXPECT_EQ(problem.parameterBlocks[0]->values, b);
}

TEST(OptimizationProblem, UpdateRuleReachesTheRightBlockAfterReordering) {
    float point[3] = {};
    float camera[6] = {};
    int destroyed = 0;  // outlives the problem, which counts the rule's release into it
    OptimizationProblem problem;
    ASSERT_TRUE(problem.addCostFunction(new CountedTerm(2, nullptr), {camera, point}, {6, 3}));
    ASSERT_TRUE(problem.addParameterToGroup(point, 0));
    ASSERT_TRUE(problem.addParameterToGroup(camera, 1));
    ASSERT_TRUE(problem.reorderParameterAndCost());
    auto* rule = new CountedRule(&destroyed);
    // Set after reordering, the camera's rule lands on record 1, the camera's reordered position
    // rather than its registration index 0.
    problem.setParameterUpdate(rule, camera);
    EXPECT_EQ(problem.parameterBlocks[1]->update, rule);
    EXPECT_EQ(problem.parameterBlocks[0]->update, nullptr);
}

TEST(OptimizationProblem, LossGroupsAndReservation) {
    OptimizationProblem problem;
    // With a threshold of zero or less the factor is used instead: Huber 0 becomes 1.5 and Cauchy
    // -1 becomes 4. The squared thresholds are then 9, 2.25 and 16.
    problem.LossFunctionForSigma(EstimatorType::Tukey, 2.0f, 3.0f);
    problem.LossFunctionForSigma(EstimatorType::Huber, 1.5f, 0.0f);
    problem.LossFunctionForSigma(EstimatorType::Cauchy, 4.0f, -1.0f);
    EXPECT_EQ(problem.lossGroupTypes,
              (std::vector<EstimatorType>{EstimatorType::Tukey, EstimatorType::Huber, EstimatorType::Cauchy}));
    EXPECT_EQ(problem.lossGroupFactors, (std::vector<float>{2.0f, 1.5f, 4.0f}));
    EXPECT_EQ(problem.lossGroupThresholds, (std::vector<float>{3.0f, 1.5f, 4.0f}));
    EXPECT_EQ(problem.lossGroupSquaredThresholds, (std::vector<float>{9.0f, 2.25f, 16.0f}));
    // Defining loss groups does not fill the per-group term counts.
    EXPECT_TRUE(problem.lossGroupCostCounts.empty());

    problem.reserveOptimizationData(100);
    EXPECT_GE(problem.costFunctions.capacity(), 100u);
    EXPECT_GE(problem.costBlockIndices.capacity(), 100u);
    EXPECT_GE(problem.costBlockOffsets.capacity(), 100u);
    // A negative count is refused with std::length_error.
    EXPECT_THROW(problem.reserveOptimizationData(-1), std::length_error);
}

}  // namespace
}  // namespace keldra
