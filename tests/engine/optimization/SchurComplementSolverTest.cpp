#include "engine/optimization/SchurComplementSolver.h"

#include "engine/optimization/CostFunction.h"
#include "engine/optimization/JacobianInitializer.h"
#include "engine/optimization/OptimizationProblem.h"
#include "engine/optimization/ParameterStructure.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace keldra {
namespace {

// A term with fixed residuals and derivatives, so that the compact and the dense layout of one
// problem receive the same numbers.
class FixedTerm : public CostFunction {
public:
    FixedTerm(std::int32_t residuals, std::vector<Eigen::MatrixXf> derivatives, Eigen::VectorXf values)
        : CostFunction(residuals), derivatives_(std::move(derivatives)), values_(std::move(values)) {}

    bool EvaluateCostFunction(const float* const*, float* residuals, float** rows) const override {
        for (std::int32_t r = 0; residuals != nullptr && r < residualCount; ++r) {
            residuals[r] = values_(r);
        }
        for (std::int32_t j = 0; rows != nullptr && j < parameterBlockCount; ++j) {
            if (rows[j * residualCount] == nullptr) {
                continue;
            }
            for (std::int32_t r = 0; r < residualCount; ++r) {
                for (Eigen::Index c = 0; c < derivatives_[static_cast<std::size_t>(j)].cols(); ++c) {
                    rows[j * residualCount + r][c] = derivatives_[static_cast<std::size_t>(j)](r, c);
                }
            }
        }
        return true;
    }

private:
    std::vector<Eigen::MatrixXf> derivatives_;
    Eigen::VectorXf values_;
};

struct BlockShape {
    int size;
    int group;
    bool constant;
};

struct TermShape {
    int residuals;
    std::vector<int> blocks;  // indices into the case's blocks, in the term's own order
};

// A problem described by its blocks (grouped in list order) and terms, with seeded random
// derivatives; `zeroBlock`/`zeroParameter` name one parameter no term depends on.
struct ProblemShape {
    std::vector<BlockShape> blocks;
    std::vector<TermShape> terms;
    int zeroBlock = -1;
    int zeroParameter = -1;
};

// The problem a shape describes, reordered, with its compact and dense Jacobians and its residuals.
struct BuiltProblem {
    std::vector<std::vector<float>> storage;
    OptimizationProblem problem;
    JacobianMatrix compact;
    JacobianMatrix dense;
    Eigen::VectorXf residuals;

    explicit BuiltProblem(const ProblemShape& shape, unsigned seed = 23) {
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        for (const BlockShape& block : shape.blocks) {
            storage.emplace_back(static_cast<std::size_t>(block.size), 0.5f);
        }
        for (const TermShape& term : shape.terms) {
            std::vector<Eigen::MatrixXf> derivatives;
            std::vector<float*> blocks;
            std::vector<std::int32_t> sizes;
            for (int b : term.blocks) {
                Eigen::MatrixXf d(term.residuals, shape.blocks[static_cast<std::size_t>(b)].size);
                for (Eigen::Index i = 0; i < d.size(); ++i) {
                    d(i) = unit(random);
                }
                if (b == shape.zeroBlock) {
                    d.col(shape.zeroParameter).setZero();
                }
                derivatives.push_back(d);
                blocks.push_back(storage[static_cast<std::size_t>(b)].data());
                sizes.push_back(shape.blocks[static_cast<std::size_t>(b)].size);
            }
            Eigen::VectorXf values(term.residuals);
            for (Eigen::Index i = 0; i < values.size(); ++i) {
                values(i) = 2.0f * unit(random);
            }
            EXPECT_TRUE(problem.addCostFunction(new FixedTerm(term.residuals, derivatives, values), blocks, sizes));
        }
        for (std::size_t b = 0; b < shape.blocks.size(); ++b) {
            EXPECT_TRUE(problem.addParameterToGroup(storage[b].data(), shape.blocks[b].group));
        }
        for (ParameterStructure* record : problem.parameterBlocks) {
            for (std::size_t b = 0; b < shape.blocks.size(); ++b) {
                if (record->values == storage[b].data()) {
                    record->constant = shape.blocks[b].constant;
                }
            }
        }
        EXPECT_TRUE(problem.reorderParameterAndCost());

        JacobianRowPointers rows;
        EXPECT_TRUE(JacobianInitializer::initializeSchurSolverJacobian(compact, rows, problem));
        evaluate(rows);
        JacobianInitializer::initializeDenseJacobian(dense, rows, problem);
        evaluate(rows);
    }

    // `reducedSystem`: 0 the solver's own choice, 1 dense, 2 block-sparse.
    LinearSolverOptions options(std::int32_t reducedSystem = 0) const {
        LinearSolverOptions made = LinearSolverOptions::fromProblem(1, problem);
        made.reducedSystem = reducedSystem;
        return made;
    }

private:
    void evaluate(JacobianRowPointers& rows) {
        residuals.resize(problem.totalResidualCount);
        float* out = residuals.data();
        for (std::size_t k = 0; k < problem.costFunctions.size(); ++k) {
            EXPECT_TRUE(problem.costFunctions[k]->EvaluateCostFunction(nullptr, out, rows[k]));
            out += problem.costFunctions[k]->residualCount;
        }
    }
};

// Eigen's dense solve of (J^T J + diag(d)) dx = J^T r in double precision, d the clamped
// squared column norms over lambda: what every Schur member must reproduce.
Eigen::VectorXd denseStep(const JacobianMatrix& dense, const Eigen::VectorXf& r, float lambda) {
    const Eigen::MatrixXd j = dense.cast<double>();
    const Eigen::VectorXd diagonal = j.colwise().squaredNorm().transpose().cwiseMax(1e-6).cwiseMin(1e32);
    Eigen::MatrixXd normal = j.transpose() * j;
    normal.diagonal() += diagonal / static_cast<double>(lambda);
    return normal.ldlt().solve(j.transpose() * r.cast<double>());
}

void expectStep(const Eigen::VectorXf& dx, const Eigen::VectorXd& expected) {
    ASSERT_EQ(dx.size(), expected.size());
    const double scale = 1.0 + expected.cwiseAbs().maxCoeff();
    for (Eigen::Index i = 0; i < dx.size(); ++i) {
        EXPECT_NEAR(dx(i), expected(i), 2e-4 * scale) << "parameter " << i;
    }
}

struct Member {
    std::string name;
    std::unique_ptr<LinearSolver> (*make)(LinearSolverOptions);
    bool (*is)(const LinearSolver&);
};

template <typename Solver>
Member member(std::string name) {
    return {std::move(name),
            [](LinearSolverOptions options) -> std::unique_ptr<LinearSolver> {
                return std::make_unique<Solver>(std::move(options));
            },
            [](const LinearSolver& solver) { return dynamic_cast<const Solver*>(&solver) != nullptr; }};
}

const Member kGeneric = member<SchurComplementSolver<-1, -1, -1>>("<-1,-1,-1>");

struct SchurCase {
    std::string name;
    ProblemShape shape;
    Member fitted;  // what the factory must make for this problem
    float lambda;
};

void PrintTo(const SchurCase& c, std::ostream* out) { *out << c.name; }

constexpr BlockShape kPoint{3, 0, false};
constexpr BlockShape kConstantPoint{3, 0, true};
constexpr BlockShape kCamera{6, 1, false};
constexpr BlockShape kConstantCamera{6, 1, true};

std::vector<SchurCase> schurCases() {
    // Points 0..2, cameras 3..4; every camera sees every point.
    const std::vector<BlockShape> bundleBlocks{kPoint, kPoint, kPoint, kCamera, kCamera};
    std::vector<TermShape> bundleTerms;
    for (int camera : {3, 4}) {
        for (int point : {0, 1, 2}) {
            bundleTerms.push_back({2, {camera, point}});
        }
    }
    std::vector<SchurCase> cases;
    cases.push_back({"Bundle", {bundleBlocks, bundleTerms}, member<SchurComplementSolver<2, 3, 6>>("<2,3,6>"), 1.0f});
    cases.push_back({"BundleWithWeakDamping", {bundleBlocks, bundleTerms},
                     member<SchurComplementSolver<2, 3, 6>>("<2,3,6>"), 1e3f});
    // The only point is constant: no cell, every term unattached.
    cases.push_back({"NoCells",
                     {{kConstantPoint, kCamera, kCamera}, {{2, {1, 0}}, {2, {2, 0}}, {2, {1, 2}}, {2, {2}}, {2, {1}}}},
                     kGeneric, 1.0f});
    // Everything in group 0: an empty reduced system.
    cases.push_back({"NoRemainingBlock",
                     {{kPoint, kPoint, kPoint}, {{2, {0}}, {2, {1}}, {2, {1}}, {2, {2}}}},
                     member<SchurComplementSolver<2, 3, 3>>("<2,3,3>"), 1.0f});
    cases.push_back({"UntouchedParameter", {bundleBlocks, bundleTerms, 4, 2},
                     member<SchurComplementSolver<2, 3, 6>>("<2,3,6>"), 1.0f});
    cases.push_back({"ConstantCamera",
                     {{kPoint, kPoint, kPoint, kConstantCamera, kCamera}, bundleTerms},
                     member<SchurComplementSolver<2, 3, 6>>("<2,3,6>"), 1.0f});
    // The constant point comes first in group 0: the later points' steps must not shift.
    cases.push_back({"ConstantPointInTheEliminatedGroup",
                     {{kConstantPoint, kPoint, kPoint, kCamera, kCamera}, bundleTerms},
                     member<SchurComplementSolver<2, 3, 6>>("<2,3,6>"), 1.0f});
    // Every camera constant: the problem reports remaining size 3.
    cases.push_back({"AllCamerasConstant",
                     {{kPoint, kPoint, kPoint, kConstantCamera, kConstantCamera}, bundleTerms},
                     member<SchurComplementSolver<2, 3, 3>>("<2,3,3>"), 1.0f});
    // Cameras of 6 and 4: widths are read per block.
    cases.push_back({"MixedRemainingWidths",
                     {{kPoint, kPoint, kCamera, {4, 1, false}}, {{2, {2, 0}}, {2, {3, 0}}, {2, {3, 1}}, {2, {1, 2}}}},
                     member<SchurComplementSolver<2, 3, -1>>("<2,3,-1>"), 1.0f});
    cases.push_back({"SixByThreeWithMixedRows",
                     {{{6, 0, false}, {6, 0, false}, {3, 1, false}, {3, 1, false}},
                      {{2, {0, 2}}, {3, {2, 0}}, {2, {1, 3}}, {3, {1, 2}}, {2, {3, 0}}}},
                     member<SchurComplementSolver<-1, 6, 3>>("<-1,6,3>"), 1.0f});
    cases.push_back({"ThreeBySixWithMixedRows",
                     {{kPoint, kPoint, kCamera, kCamera}, {{2, {2, 0}}, {3, {3, 0}}, {1, {2, 1}}, {2, {3, 1}}}},
                     member<SchurComplementSolver<-1, 3, 6>>("<-1,3,6>"), 1.0f});
    // Everything at once: eliminated blocks of 3 and 2, remaining blocks of 6, 4 and 1 in three
    // groups, terms with two remaining blocks listed against column order, two-camera terms
    // without a point, a constant point between free ones.
    cases.push_back({"MixedStructure",
                     {{kPoint, kConstantPoint, {2, 0, false}, kCamera, {4, 1, false}, {1, 2, false}},
                      {{2, {4, 0, 3}},
                       {3, {0, 3}},
                       {2, {5, 2, 4}},
                       {1, {2, 3}},
                       {2, {1, 4}},
                       {2, {4, 3}},
                       {3, {5, 3, 1}},
                       {2, {5}}}},
                     kGeneric, 1.0f});
    return cases;
}

class SchurStep : public ::testing::TestWithParam<SchurCase> {};

TEST_P(SchurStep, EqualsTheDenseSolveOfTheDampedNormalEquations) {
    const SchurCase& c = GetParam();
    BuiltProblem built(c.shape);
    const Eigen::VectorXd expected = denseStep(built.dense, built.residuals, c.lambda);

    std::unique_ptr<LinearSolver> made = LinearSolver::create(built.options());
    EXPECT_TRUE(c.fitted.is(*made)) << "the factory did not make " << c.fitted.name;
    for (const Member& m : {c.fitted, kGeneric}) {
        for (const std::int32_t reduced : {1, 2}) {
            SCOPED_TRACE(m.name + (reduced == 1 ? ", dense S" : ", block-sparse S"));
            std::unique_ptr<LinearSolver> solver = m.make(built.options(reduced));
            solver->prepareEquationSystem(built.compact, built.residuals);
            // Whatever dx held before, parameters outside every block end at 0.
            Eigen::VectorXf dx = Eigen::VectorXf::Constant(built.problem.parameterCount, 7.0f);
            ASSERT_TRUE(solver->solveEquationSystem(c.lambda, dx));
            expectStep(dx, expected);
            EXPECT_EQ(solver->getGradientNorm(), -1.0f);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Problems, SchurStep, ::testing::ValuesIn(schurCases()),
                         [](const ::testing::TestParamInfo<SchurCase>& info) { return info.param.name; });

ProblemShape bundleShape() {
    std::vector<TermShape> terms;
    for (int camera : {3, 4}) {
        for (int point : {0, 1, 2}) {
            terms.push_back({2, {camera, point}});
        }
    }
    return {{kPoint, kPoint, kPoint, kCamera, kCamera}, terms};
}

TEST(SchurComplementSolver, ConstantPointKeepsItsColumnsAndAZeroStep) {
    BuiltProblem built({{kConstantPoint, kPoint, kPoint, kCamera}, {{2, {3, 1}}, {2, {3, 2}}, {2, {3, 0}}}});
    ASSERT_EQ(built.problem.cells.size(), 2u);
    EXPECT_EQ(built.problem.cells.at(1).eliminatedOffset, 3);
    EXPECT_EQ(built.problem.cells.at(2).eliminatedOffset, 6);

    SchurComplementSolver<2, 3, 6> solver(built.options());
    solver.prepareEquationSystem(built.compact, built.residuals);
    Eigen::VectorXf dx;
    ASSERT_TRUE(solver.solveEquationSystem(1.0f, dx));
    EXPECT_TRUE(dx.head(3).isZero());
    EXPECT_FALSE(dx.segment(3, 6).isZero());
    expectStep(dx, denseStep(built.dense, built.residuals, 1.0f));
}

TEST(SchurComplementSolver, RepeatedSolvesStartFromTheSameSystem) {
    BuiltProblem built(bundleShape());
    SchurComplementSolver<2, 3, 6> solver(built.options());
    Eigen::VectorXf first, second, weaker;
    EXPECT_FALSE(solver.solveEquationSystem(2.0f, first));  // nothing prepared yet
    EXPECT_TRUE(first.isZero());
    solver.prepareEquationSystem(built.compact, built.residuals);
    ASSERT_TRUE(solver.solveEquationSystem(2.0f, first));
    ASSERT_TRUE(solver.solveEquationSystem(2.0f, second));
    EXPECT_EQ(first, second);

    const Eigen::VectorXf damping2 = solver.damping;
    ASSERT_TRUE(solver.solveEquationSystem(4.0f, weaker));
    EXPECT_EQ(solver.damping, damping2 / 2.0f);  // doubling lambda halves it
    EXPECT_NE(weaker, first);
    ASSERT_TRUE(solver.solveEquationSystem(2.0f, second));
    EXPECT_EQ(first, second);

    // A fresh solver on the same J and r gives the same step.
    SchurComplementSolver<2, 3, 6> fresh(built.options());
    fresh.prepareEquationSystem(built.compact, built.residuals);
    ASSERT_TRUE(fresh.solveEquationSystem(2.0f, second));
    EXPECT_EQ(first, second);
}

TEST(SchurComplementSolver, DiagonalIsClampedAndScaleOfAZeroColumnIsOne) {
    // One point, one camera; camera parameter 2 has no derivative, point parameter 0 a column
    // of norm 3 (squared 9), point parameter 1 a squared norm beyond 1e32.
    BuiltProblem built({{kPoint, kCamera}, {{2, {1, 0}}}, 1, 2});
    built.compact.col(0) << 3.0f, 0.0f;
    built.compact.col(1) << 2e16f, 0.0f;
    SchurComplementSolver<2, 3, 6> solver(built.options());
    solver.prepareEquationSystem(built.compact, built.residuals);
    EXPECT_EQ(solver.columnDiagonal(0), 9.0f);
    EXPECT_EQ(solver.columnDiagonal(1), 1e32f);
    EXPECT_EQ(solver.columnDiagonal(3 + 2), 1e-6f);

    Eigen::VectorXf scale;
    JacobianMatrix j = built.compact;
    solver.jacobianScalingRowWise(j, scale, true);
    EXPECT_EQ(scale(0), 0.25f);
    EXPECT_EQ(scale(3 + 2), 1.0f);
}

// Row weights then a recomputed column scale on the compact layout must be the dense
// Jacobian's rows times the weights and columns times 1 / (1 + |column|), and must touch no
// entry outside the blocks. Then the solve on the scaled layout is the dense solve on the scaled
// dense Jacobian.
TEST(SchurComplementSolver, ScalingActsOnTheBlocksAsOnTheDenseColumns) {
    // Two-block slots exist (the three-block term), so single-block rows have an empty slot.
    BuiltProblem built({{kPoint, kConstantPoint, {2, 0, false}, kCamera, {4, 1, false}},
                        {{2, {4, 0, 3}}, {3, {0, 3}}, {2, {2, 4}}, {2, {1, 4}}, {2, {4, 3}}}});
    // Random derivatives are never 0: every 0 of the layout is an entry outside the blocks
    // (the single-block rows' empty slot, the narrower camera's slot tail). Mark them.
    const float sentinel = 42.0f;
    const JacobianMatrix blocksOnly = built.compact;
    JacobianMatrix marked = (blocksOnly.array() == 0.0f).select(sentinel, blocksOnly);
    Eigen::VectorXf weights(built.residuals.size());
    for (Eigen::Index i = 0; i < weights.size(); ++i) {
        weights(i) = 0.5f + 0.25f * static_cast<float>(i % 4);
    }

    SchurComplementSolver<-1, -1, -1> solver(built.options());
    Eigen::VectorXf scale;
    solver.jacobianScalingColWise(marked, weights);
    solver.jacobianScalingRowWise(marked, scale, true);

    JacobianMatrix dense = weights.asDiagonal() * built.dense;
    ASSERT_EQ(scale.size(), dense.cols());
    for (Eigen::Index p = 0; p < dense.cols(); ++p) {
        EXPECT_NEAR(scale(p), 1.0f / (1.0f + dense.col(p).norm()), 1e-6f) << "parameter " << p;
    }
    EXPECT_EQ(scale.segment(3, 3), Eigen::Vector3f::Ones());  // the constant point
    dense = dense * scale.asDiagonal();

    for (Eigen::Index row = 0; row < marked.rows(); ++row) {
        for (Eigen::Index col = 0; col < marked.cols(); ++col) {
            if (blocksOnly(row, col) == 0.0f) {
                EXPECT_EQ(marked(row, col), sentinel) << row << ", " << col;
            }
        }
    }

    solver.prepareEquationSystem(marked, built.residuals);
    Eigen::VectorXf dx;
    ASSERT_TRUE(solver.solveEquationSystem(1.0f, dx));
    expectStep(dx, denseStep(dense, built.residuals, 1.0f));

    // Reusing the scale applies it unchanged.
    const Eigen::VectorXf kept = scale;
    JacobianMatrix again = built.compact;
    solver.jacobianScalingRowWise(again, scale, false);
    EXPECT_EQ(scale, kept);
    EXPECT_EQ(again(0, 0), built.compact(0, 0) * kept(0));
}

// A damped block that is not positive definite in single precision is a failed step with a
// zero dx, never a step solved on a broken factor; a later solve with more damping succeeds.
// The term's first row is all ones and its second zero, so the block (or S) is the matrix of
// ones plus a damping too small to register: its second Cholesky pivot is exactly 0.
TEST(SchurComplementSolver, FailedFactorisationIsAFailedStep) {
    struct FailureCase {
        const char* name;
        ProblemShape shape;
        std::vector<Member> members;
    };
    const std::vector<FailureCase> failures{
        {"EliminatedBlock", {{kPoint, kCamera}, {{2, {0, 1}}}},
         {kGeneric, member<SchurComplementSolver<2, 3, 6>>("<2,3,6>")}},
        // No point: the camera's block of S is the one that fails.
        {"ReducedMatrix", {{kConstantPoint, {3, 1, false}}, {{2, {1, 0}}}},
         {kGeneric, member<SchurComplementSolver<2, 3, 3>>("<2,3,3>")}},
    };
    for (const FailureCase& f : failures) {
        SCOPED_TRACE(f.name);
        BuiltProblem built(f.shape);
        built.compact.row(0).setOnes();
        built.compact.row(1).setZero();
        for (const Member& m : f.members) {
          for (const std::int32_t reduced : {1, 2}) {
            SCOPED_TRACE(m.name + (reduced == 1 ? ", dense S" : ", block-sparse S"));
            std::unique_ptr<LinearSolver> solver = m.make(built.options(reduced));
            solver->prepareEquationSystem(built.compact, built.residuals);
            Eigen::VectorXf dx = Eigen::VectorXf::Constant(built.problem.parameterCount, 7.0f);
            EXPECT_FALSE(solver->solveEquationSystem(1e30f, dx));
            EXPECT_EQ(dx, Eigen::VectorXf::Zero(built.problem.parameterCount));
            EXPECT_TRUE(solver->solveEquationSystem(1.0f, dx));
            EXPECT_TRUE(dx.allFinite());
            EXPECT_FALSE(dx.isZero());
          }
        }
    }
}

// Cameras in a row, each point seen by `band` consecutive ones (camera 0 held), or by every
// camera when `band` is 0: a block-banded reduced system, or a dense one.
ProblemShape cameraRow(int cameras, int points, int band) {
    ProblemShape shape;
    shape.blocks.push_back(kConstantCamera);
    for (int c = 1; c < cameras; ++c) {
        shape.blocks.push_back(kCamera);
    }
    for (int p = 0; p < points; ++p) {
        shape.blocks.push_back(kPoint);
        const int first = band > 0 ? (p * 7) % (cameras - band + 1) : 0;
        for (int c = first; c < (band > 0 ? first + band : cameras); ++c) {
            shape.terms.push_back({2, {c, cameras + p}});
        }
    }
    return shape;
}

// The block-sparse reduced system is chosen for a banded problem and the dense one where every
// camera is tied to every other; forced either way on the same problem, the two factorisations
// of the same S give the same reduced step to 1e-9, at strong and weak damping. (That either
// step solves the damped normal equations the SchurStep table shows on every structure.) With
// many points that each see every camera, the pairs the points name repeat thousands of times:
// the solver's list of them is folded to its distinct pairs on the way, and the sparse system
// built from it still stores every coupled block.
TEST(SchurComplementSolver, SparseAndDenseReducedSystemsGiveTheSameStep) {
    struct Case {
        const char* name;
        ProblemShape shape;
        bool chosenSparse;
    };
    for (const Case& c : {Case{"banded", cameraRow(18, 40, 3), true}, Case{"every camera", cameraRow(18, 4, 0), false},
                          Case{"every camera, pairs repeated", cameraRow(18, 40, 0), false}}) {
        SCOPED_TRACE(c.name);
        BuiltProblem built(c.shape);
        const auto solverOf = [&](std::int32_t reduced) {
            auto solver = std::make_unique<SchurComplementSolver<2, 3, 6>>(built.options(reduced));
            solver->prepareEquationSystem(built.compact, built.residuals);
            return solver;
        };
        EXPECT_EQ(solverOf(0)->sparseReduced != nullptr, c.chosenSparse);
        const auto dense = solverOf(1);
        const auto sparse = solverOf(2);
        ASSERT_EQ(dense->sparseReduced, nullptr);
        ASSERT_NE(sparse->sparseReduced, nullptr);
        for (const float lambda : {1e-2f, 1.0f, 1e4f}) {
            SCOPED_TRACE(lambda);
            Eigen::VectorXf denseDx;
            Eigen::VectorXf sparseDx;
            ASSERT_TRUE(dense->solveEquationSystem(lambda, denseDx));
            ASSERT_TRUE(sparse->solveEquationSystem(lambda, sparseDx));
            ASSERT_GT(dense->reducedSolution.norm(), 0.0);
            EXPECT_LE((sparse->reducedSolution - dense->reducedSolution).norm(), 1e-9 * dense->reducedSolution.norm());
            // The points' steps follow from the same reduced step.
            EXPECT_LE((sparseDx - denseDx).norm(), 1e-5f * denseDx.norm());
        }
    }
}

TEST(SchurComplementSolver, NonFiniteJacobianIsAFailedStep) {
    BuiltProblem built(bundleShape());
    built.compact(5, 4) = std::numeric_limits<float>::quiet_NaN();
    for (const Member& m : {kGeneric, member<SchurComplementSolver<2, 3, 6>>("<2,3,6>")}) {
        SCOPED_TRACE(m.name);
        std::unique_ptr<LinearSolver> solver = m.make(built.options());
        solver->prepareEquationSystem(built.compact, built.residuals);
        Eigen::VectorXf dx;
        EXPECT_FALSE(solver->solveEquationSystem(1.0f, dx));
        EXPECT_EQ(dx, Eigen::VectorXf::Zero(built.problem.parameterCount));
    }
}

}  // namespace
}  // namespace keldra
