#include "engine/optimization/DenseCholeskySolver.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>

namespace keldra {
namespace {

LinearSolverOptions denseOptions(std::int32_t parameterCount) {
    LinearSolverOptions options;
    options.solverType = 0;
    options.parameterCount = parameterCount;
    return options;
}

JacobianMatrix randomJacobian(Eigen::Index rows, Eigen::Index cols, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    JacobianMatrix j(rows, cols);
    for (Eigen::Index i = 0; i < j.size(); ++i) {
        j.data()[i] = unit(random);
    }
    return j;
}

// (J^T J + diag(clamp(diag(J^T J)) / mu)) dx = J^T r in double precision.
Eigen::VectorXd reference(const JacobianMatrix& j, const Eigen::VectorXf& r, float mu) {
    const Eigen::MatrixXd jd = j.cast<double>();
    Eigen::MatrixXd normal = jd.transpose() * jd;
    const Eigen::VectorXd diagonal = normal.diagonal().cwiseMax(1e-6).cwiseMin(1e32);
    normal.diagonal() += diagonal / static_cast<double>(mu);
    return normal.ldlt().solve(jd.transpose() * r.cast<double>());
}

template <typename Solver>
void expectReferenceSteps(std::int32_t n, unsigned seed) {
    const JacobianMatrix j = randomJacobian(3 * n, n, seed);
    Eigen::VectorXf r = randomJacobian(3 * n, 1, seed + 1);
    Solver solver(denseOptions(n));
    solver.prepareEquationSystem(j, r);
    const Eigen::VectorXf gradient = j.transpose() * r;
    EXPECT_FLOAT_EQ(solver.getGradientNorm(), gradient.cwiseAbs().maxCoeff());

    Eigen::VectorXf first(n), weaker(n), again(n);
    for (float mu : {1.0f, 10.0f}) {
        Eigen::VectorXf dx(n);
        ASSERT_TRUE(solver.solveEquationSystem(mu, dx));
        const Eigen::VectorXd expected = reference(j, r, mu);
        for (Eigen::Index i = 0; i < n; ++i) {
            EXPECT_NEAR(dx(i), expected(i), 1e-4 * (1.0 + expected.cwiseAbs().maxCoeff())) << "mu " << mu << ", " << i;
        }
    }
    // Every solve starts from the undamped system of the last prepare.
    ASSERT_TRUE(solver.solveEquationSystem(1.0f, first));
    ASSERT_TRUE(solver.solveEquationSystem(1.0f, again));
    EXPECT_EQ(first, again);
    ASSERT_TRUE(solver.solveEquationSystem(100.0f, weaker));
    ASSERT_TRUE(solver.solveEquationSystem(1.0f, again));
    EXPECT_EQ(first, again);
}

TEST(DenseCholeskySolver, StepsMatchTheDenseSolveForEveryMember) {
    {
        SCOPED_TRACE("<6>");
        expectReferenceSteps<DenseCholeskySolver<6>>(6, 1);
    }
    {
        SCOPED_TRACE("<7>");
        expectReferenceSteps<DenseCholeskySolver<7>>(7, 2);
    }
    {
        SCOPED_TRACE("<-1>, full product");
        expectReferenceSteps<DenseCholeskySolver<-1>>(4, 3);
    }
    {
        SCOPED_TRACE("<-1>, upper-triangle rank update");
        expectReferenceSteps<DenseCholeskySolver<-1>>(20, 4);
    }
}

// J^T J = diag(0, 4, 1e33): the damping is the diagonal clamped to [1e-6, 1e32] over mu.
TEST(DenseCholeskySolver, DampingIsTheClampedDiagonalOverMu) {
    JacobianMatrix j = JacobianMatrix::Zero(3, 3);
    j(1, 1) = 2.0f;
    j(2, 2) = std::sqrt(1e33f);
    const Eigen::VectorXf r = Eigen::Vector3f(1.0f, 1.0f, 1.0f);
    DenseCholeskySolver<-1> solver(denseOptions(3));
    solver.prepareEquationSystem(j, r);
    ASSERT_FLOAT_EQ(solver.normalMatrix(2, 2), 1e33f);

    Eigen::VectorXf dx;
    ASSERT_TRUE(solver.solveEquationSystem(1.0f, dx));
    EXPECT_EQ(solver.damping, Eigen::Vector3f(1e-6f, 4.0f, 1e32f));
    ASSERT_TRUE(solver.solveEquationSystem(10.0f, dx));
    EXPECT_EQ(solver.damping, Eigen::Vector3f(1e-6f * 0.1f, 4.0f * 0.1f, 1e32f * 0.1f));
}

TEST(DenseCholeskySolver, GradientNormIsTheLargestEntryOfJTransposeR) {
    JacobianMatrix j(2, 2);
    j << 1.0f, 0.0f, 0.0f, 2.0f;
    const Eigen::VectorXf r = Eigen::Vector2f(3.0f, -5.0f);
    DenseCholeskySolver<-1> solver(denseOptions(2));
    solver.prepareEquationSystem(j, r);
    EXPECT_EQ(solver.getGradientNorm(), 10.0f);
}

// A constant parameter of the dense layout is a zero column: damping 1e-6 / mu, a successful
// factorisation and a step of 0 for it.
TEST(DenseCholeskySolver, ZeroColumnGetsTheSmallestDampingAndNoStep) {
    JacobianMatrix j = randomJacobian(12, 6, 5);
    j.col(3).setZero();
    const Eigen::VectorXf r = randomJacobian(12, 1, 6);
    DenseCholeskySolver<6> solver(denseOptions(6));
    solver.prepareEquationSystem(j, r);
    Eigen::VectorXf dx(6);
    ASSERT_TRUE(solver.solveEquationSystem(2.0f, dx));
    EXPECT_EQ(solver.factor.info(), Eigen::Success);
    EXPECT_EQ(solver.damping(3), 1e-6f * 0.5f);
    EXPECT_EQ(dx(3), 0.0f);
}

// The scaling calls belong to the Schur-complement solver; a dense solver leaves J and the
// scale alone.
TEST(DenseCholeskySolver, ScalingCallsChangeNothing) {
    JacobianMatrix j = randomJacobian(4, 3, 7);
    const JacobianMatrix before = j;
    Eigen::VectorXf scale = Eigen::Vector3f(2.0f, 3.0f, 4.0f);
    DenseCholeskySolver<-1> solver(denseOptions(3));
    solver.jacobianScalingColWise(j, Eigen::Vector4f::Constant(5.0f));
    solver.jacobianScalingRowWise(j, scale, true);
    EXPECT_EQ(j, before);
    EXPECT_EQ(scale, Eigen::Vector3f(2.0f, 3.0f, 4.0f));
}

// A damped matrix that is not positive definite in single precision is a failed step: false,
// dx all zero, and the next solve with more damping works again.
TEST(DenseCholeskySolver, FailedFactorisationIsAFailedStep) {
    // J^T J is the matrix of ones; with mu = 1e30 its damping of 1e-30 vanishes beside 1, so
    // the second pivot is exactly 0.
    JacobianMatrix j = JacobianMatrix::Zero(2, 6);
    j.row(0).setOnes();
    const Eigen::VectorXf r = Eigen::Vector2f(1.0f, 2.0f);
    DenseCholeskySolver<6> fixed(denseOptions(6));
    DenseCholeskySolver<-1> dynamic(denseOptions(6));
    for (LinearSolver* solver : {static_cast<LinearSolver*>(&fixed), static_cast<LinearSolver*>(&dynamic)}) {
        solver->prepareEquationSystem(j, r);
        Eigen::VectorXf dx = Eigen::VectorXf::Constant(6, 7.0f);
        EXPECT_FALSE(solver->solveEquationSystem(1e30f, dx));
        EXPECT_EQ(dx, Eigen::VectorXf::Zero(6));
        EXPECT_TRUE(solver->solveEquationSystem(1.0f, dx));
        EXPECT_FALSE(dx.isZero());
    }
    EXPECT_EQ(fixed.factor.info(), Eigen::Success);

    // NaN passes Cholesky's pivot test; the step it gives is not finite.
    j(1, 2) = std::numeric_limits<float>::quiet_NaN();
    fixed.prepareEquationSystem(j, r);
    Eigen::VectorXf dx(6);
    EXPECT_FALSE(fixed.solveEquationSystem(1.0f, dx));
    EXPECT_EQ(dx, Eigen::VectorXf::Zero(6));
}

}  // namespace
}  // namespace keldra
