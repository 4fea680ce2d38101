/*
 * Tests how JacobianInitializer sizes the Jacobian and fills each term's table of row pointers
 * into it. It covers the dense layout and the Schur-complement layout of grouped, reordered
 * problems. MarkingTerm writes values that encode block, residual and column, so after evaluateAll
 * each check reads back which block landed in which cell. Constant blocks get null pointers and
 * leave their columns zero. The Schur cases call groupAndReorder before
 * initializeSchurSolverJacobian, which refuses a problem that was not reordered. A last case lets
 * an autodiff reprojection term write its derivatives straight through the dense pointers.
 */
#include "engine/optimization/CostFunction.h"
#include "engine/optimization/JacobianInitializer.h"
#include "engine/optimization/OptimizationProblem.h"
#include "engine/optimization/ParameterStructure.h"
#include "engine/optimization/ReprojectionErrorPoseTinyOstrum.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace keldra {
namespace {

// Writes, for block j and residual r, the value 100 (j + 1) + 10 r + c into column c of its
// row, so a test sees which block landed where.
class MarkingTerm : public CostFunction {
public:
    explicit MarkingTerm(std::int32_t residuals) : CostFunction(residuals) {}
    // rows is block-major: entry j * residualCount + r is row r of block j. Only the block's first
    // row is tested for null, which marks a constant block to skip. For example, block 1, residual
    // 0, column 5 gets 100 x 2 + 0 + 5 = 205.
    bool EvaluateCostFunction(const float* const*, float* residuals, float** rows) const override {
        for (std::int32_t r = 0; residuals != nullptr && r < residualCount; ++r) {
            residuals[r] = 0.0f;
        }
        for (std::int32_t j = 0; rows != nullptr && j < parameterBlockCount; ++j) {
            if (rows[j * residualCount] == nullptr) {
                continue;
            }
            for (std::int32_t r = 0; r < residualCount; ++r) {
                for (std::int32_t c = 0; c < blockSizes[static_cast<std::size_t>(j)]; ++c) {
                    rows[j * residualCount + r][c] = static_cast<float>(100 * (j + 1) + 10 * r + c);
                }
            }
        }
        return true;
    }
};

// MarkingTerm ignores parameter values, hence the null block table. Every term writes into the
// same leading residuals, which are discarded.
void evaluateAll(const OptimizationProblem& problem, JacobianRowPointers& rows) {
    std::vector<float> residuals(static_cast<std::size_t>(problem.totalResidualCount));
    for (std::size_t k = 0; k < problem.costFunctions.size(); ++k) {
        ASSERT_TRUE(problem.costFunctions[k]->EvaluateCostFunction(nullptr, residuals.data(), rows[k]));
    }
}

// a and b stay zero; only their addresses and sizes shape the layout.
struct DenseFixture : ::testing::Test {
    float a[3] = {};
    float b[6] = {};
    OptimizationProblem problem;
    JacobianMatrix jacobian;
    JacobianRowPointers rows;

    // Two terms of two residuals, over (A, B) and over (B).
    void build() {
        ASSERT_TRUE(problem.addCostFunction(new MarkingTerm(2), {a, b}, {3, 6}));
        ASSERT_TRUE(problem.addCostFunction(new MarkingTerm(2), {b}, {6}));
    }
};

// Columns follow block order, a then b, giving 3 + 6 = 9. Rows come two per term in term order, so
// term 1's pointers start at row 2, column 3.
TEST_F(DenseFixture, OneColumnPerParameterAndZerosElsewhere) {
    build();
    JacobianInitializer::initializeDenseJacobian(jacobian, rows, problem);
    ASSERT_EQ(jacobian.rows(), 4);
    ASSERT_EQ(jacobian.cols(), 9);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1][0], &jacobian(2, 3));
    EXPECT_EQ(rows[1][1], &jacobian(3, 3));
    EXPECT_EQ(rows[0][1], &jacobian(1, 0));

    evaluateAll(problem, rows);
    EXPECT_EQ(jacobian(1, 2), 112.0f);  // block A, residual 1, column 2
    EXPECT_EQ(jacobian(0, 8), 205.0f);  // block B of the first term
    EXPECT_EQ(jacobian(3, 4), 111.0f);  // block B is the second term's block 0
    // Term 1 does not touch a, so rows 2 and 3 of a's three columns stay 0.
    EXPECT_TRUE(jacobian.block(2, 0, 2, 3).isZero());
}

// Marking a constant nulls its two table entries in term 0, while entry 2, b's first row, still
// points into the matrix.
TEST_F(DenseFixture, ConstantBlockGetsNullPointersAndStaysZero) {
    build();
    problem.parameterBlocks[0]->constant = true;
    JacobianInitializer::initializeDenseJacobian(jacobian, rows, problem);
    EXPECT_EQ(rows[0][0], nullptr);
    EXPECT_EQ(rows[0][1], nullptr);
    EXPECT_NE(rows[0][2], nullptr);
    evaluateAll(problem, rows);
    EXPECT_TRUE(jacobian.leftCols(3).isZero());
}

// An empty problem gives an empty matrix and table. A third term over a four-value block then
// makes 3 + 6 + 4 = 13 columns, and its row 4 starts at column 9. A second call must rebuild the
// table, leaving three entries, not six.
TEST_F(DenseFixture, EmptyProblemAndARebuiltTable) {
    float lone[4] = {};
    JacobianInitializer::initializeDenseJacobian(jacobian, rows, problem);
    EXPECT_EQ(jacobian.rows(), 0);
    EXPECT_TRUE(rows.empty());

    build();
    ASSERT_TRUE(problem.addCostFunction(new MarkingTerm(1), {lone}, {4}));
    JacobianInitializer::initializeDenseJacobian(jacobian, rows, problem);
    JacobianInitializer::initializeDenseJacobian(jacobian, rows, problem);  // replaces, not appends
    EXPECT_EQ(rows.size(), 3u);
    EXPECT_EQ(jacobian.cols(), 13);
    EXPECT_EQ(rows[2][0], &jacobian(4, 9));
}

// Points of 3 in group 0, cameras of 6 and a 3-value block in group 1.
struct SchurFixture : ::testing::Test {
    float p1[3] = {};
    float p2[3] = {};
    float c1[6] = {};
    float c2[6] = {};
    float extra[3] = {};
    OptimizationProblem problem;
    JacobianMatrix jacobian;
    JacobianRowPointers rows;

    void add(std::vector<float*> blocks, std::vector<std::int32_t> sizes) {
        ASSERT_TRUE(problem.addCostFunction(new MarkingTerm(2), blocks, sizes));
    }
    // The count checks skip blocks that no term uses. The reorder builds the cells that the Schur
    // layout reads.
    void groupAndReorder() {
        for (float* point : {p1, p2}) {
            if (problem.blockIndexByPointer.count(point) != 0) {
                ASSERT_TRUE(problem.addParameterToGroup(point, 0));
            }
        }
        for (float* other : {c1, c2, extra}) {
            if (problem.blockIndexByPointer.count(other) != 0) {
                ASSERT_TRUE(problem.addParameterToGroup(other, 1));
            }
        }
        ASSERT_TRUE(problem.reorderParameterAndCost());
    }
    // Finds a block's record by the caller's pointer, so a test can mark it constant before the
    // reorder; a pointer that was never registered throws.
    ParameterStructure& record(const float* block) {
        for (ParameterStructure* r : problem.parameterBlocks) {
            if (r->values == block) {
                return *r;
            }
        }
        throw std::logic_error("no such block");
    }
};

// All points share columns 0 to 2, and each camera gets a slot after them: 3 + 6 = 9 columns, with
// 2 rows per term. Entry 3 of term 0 is block 1 (the point), residual 1, at column 0. After the
// reset, a term over a point, a camera and the three-value block needs 3 + 12 = 15 columns.
TEST_F(SchurFixture, BundleRowsAreNineWideAndFifteenWithThreeBlockTerms) {
    add({c1, p1}, {6, 3});
    add({c2, p1}, {6, 3});
    add({c1, p2}, {6, 3});
    groupAndReorder();
    ASSERT_TRUE(JacobianInitializer::initializeSchurSolverJacobian(jacobian, rows, problem));
    EXPECT_EQ(jacobian.cols(), 9);
    EXPECT_EQ(jacobian.rows(), 6);
    // Term 0 (c1, p1): camera in the remaining slot, point at column 0.
    EXPECT_EQ(rows[0][0], &jacobian(0, 3));
    EXPECT_EQ(rows[0][3], &jacobian(1, 0));
    evaluateAll(problem, rows);
    EXPECT_EQ(jacobian(1, 8), 115.0f);  // block 0 (camera) residual 1 column 5
    EXPECT_EQ(jacobian(1, 2), 212.0f);           // block 1 (point) residual 1 column 2

    problem.reset();
    add({c1, p1}, {6, 3});
    add({p2, c2, extra}, {3, 6, 3});
    groupAndReorder();
    ASSERT_TRUE(JacobianInitializer::initializeSchurSolverJacobian(jacobian, rows, problem));
    EXPECT_EQ(jacobian.cols(), 15);
}

// c1 is marked constant before the reorder. Term 0's camera pointers are null and its slot columns
// stay 0, while point residual 0, column 0 still gets 100 x 2 = 200.
TEST_F(SchurFixture, ConstantCameraFillsOnlyThePointColumns) {
    add({c1, p1}, {6, 3});
    add({c2, p2}, {6, 3});
    record(c1).constant = true;
    groupAndReorder();
    ASSERT_TRUE(JacobianInitializer::initializeSchurSolverJacobian(jacobian, rows, problem));
    EXPECT_EQ(rows[0][0], nullptr);
    evaluateAll(problem, rows);
    EXPECT_TRUE(jacobian.block(0, 3, 2, 6).isZero());
    EXPECT_EQ(jacobian(0, 0), 200.0f);
}

// Term 1 touches no point, so its rows come after every attached term, and each camera gets its
// own 6-column slot: c1 from column 3, c2 from column 9. c2's residual 1, column 5 lands at column
// 14 with 200 + 10 + 5 = 215.
TEST_F(SchurFixture, UnattachedTermStartsAtTheRemainingColumnsAndKeepsRoomForAllItsBlocks) {
    add({c1, p1}, {6, 3});
    add({c1, c2}, {6, 6});  // touches no point: both cameras need a slot
    groupAndReorder();
    EXPECT_EQ(problem.unattachedCell.rowCount, 2);
    ASSERT_TRUE(JacobianInitializer::initializeSchurSolverJacobian(jacobian, rows, problem));
    EXPECT_EQ(jacobian.cols(), 3 + 2 * 6);
    // Rows of the unattached term come last: rows 2 and 3.
    EXPECT_EQ(rows[1][0], &jacobian(2, 3));
    EXPECT_EQ(rows[1][2], &jacobian(2, 9));
    evaluateAll(problem, rows);
    EXPECT_EQ(jacobian(3, 14), 215.0f);
    EXPECT_TRUE(jacobian.block(2, 0, 2, 3).isZero());
}

// Remaining blocks take slots in parameter column order, not in term order. c1 lies before extra,
// so c1 takes slot 0 at column 3 and extra takes slot 1 at column 9. The third term sorts second
// in cell 0, so it is rows[1], and its c1 pointer is entry 2 x 2 = 4. The first pair of
// residualRemainingBlocks[1] carries 6, c1's size.
TEST_F(SchurFixture, RemainingSlotsFollowTheCellsColumnOrder) {
    add({c1, p1}, {6, 3});
    add({c2, p2}, {6, 3});
    add({extra, p1, c1}, {3, 3, 6});  // extra lies after c1 in the parameters
    groupAndReorder();
    const JacobianCell& cell = problem.cells.at(0);
    ASSERT_EQ(cell.residualRemainingBlocks.size(), 2u);
    const auto own = cell.residualRemainingBlocks[1];
    ASSERT_EQ(own.size(), 2u);
    EXPECT_EQ(own.begin()->second, 6);  // c1 first by column
    ASSERT_TRUE(JacobianInitializer::initializeSchurSolverJacobian(jacobian, rows, problem));
    // Third term (in cell 0, second): extra is block 0, c1 block 2.
    EXPECT_EQ(rows[1][4], &jacobian(2, 3));       // c1 in slot 0
    EXPECT_EQ(rows[1][0], &jacobian(2, 3 + 6));   // extra in slot 1
}

// Without groups and a reorder there are no cells, so the call fails and both outputs stay empty.
TEST_F(SchurFixture, NeedsAReorderedProblem) {
    add({c1, p1}, {6, 3});
    EXPECT_FALSE(JacobianInitializer::initializeSchurSolverJacobian(jacobian, rows, problem));
    EXPECT_EQ(jacobian.size(), 0);
    EXPECT_TRUE(rows.empty());
}

// Two terms of two residuals over t and w give a 4 x 6 dense layout. The block pointers address
// problem.parameters, the values held since registration, and each term writes its own two
// residuals. The second translation entry does not enter the first residual, so that column must
// be 0.
TEST(JacobianInitializer, AutoDiffTermsWriteTheirRowsInPlace) {
    const float intrinsics[3] = {500.0f, 320.0f, 240.0f};
    float t[3] = {0.1f, -0.05f, 0.2f};
    float w[3] = {0.02f, 0.01f, -0.03f};
    OptimizationProblem problem;
    const float observations[2][2] = {{330.0f, 250.0f}, {300.0f, 200.0f}};
    const float points[2][4] = {{0.1f, 0.05f, 2.0f, 1.0f}, {-0.2f, 0.1f, 3.0f, 1.0f}};
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(problem.addCostFunction(
            new CostFunctionWithAutoDiff<ReprojectionErrorPoseTinyOstrum, 2, 3, 3>(
                std::make_unique<ReprojectionErrorPoseTinyOstrum>(intrinsics, observations[i], points[i])),
            {t, w}, {3, 3}));
    }
    JacobianMatrix jacobian;
    JacobianRowPointers rows;
    JacobianInitializer::initializeDenseJacobian(jacobian, rows, problem);
    std::vector<float> residuals(4);
    const float* blocks[2] = {problem.parameters.data(), problem.parameters.data() + 3};
    for (std::size_t k = 0; k < 2; ++k) {
        ASSERT_TRUE(problem.costFunctions[k]->EvaluateCostFunction(blocks, residuals.data() + 2 * k, rows[k]));
    }
    // d r0 / d t0 = -f / z at the camera-frame depth, for each term.
    for (int i = 0; i < 2; ++i) {
        float rotated[3];
        AngleAxisRotatePoint(w, points[i], rotated);
        EXPECT_NEAR(jacobian(2 * i, 0), -500.0f / (rotated[2] + t[2]), 1e-3f);
        EXPECT_EQ(jacobian(2 * i, 1), 0.0f);
    }
}

}  // namespace
}  // namespace keldra
