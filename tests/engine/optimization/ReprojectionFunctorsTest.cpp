/*
 * Tests two reprojection functors on a homogeneous point, wrapped in CostFunctionWithAutoDiff.
 * checkDerivatives first compares the functor's double Jet derivatives with central differences of
 * the same functor in double, then compares the wrapped float term's residuals and Jacobian with
 * those Jets. Fixed-value tests pin the residual's sign and scale, and the last two tests check
 * which outputs the wrapper writes and how it handles a point at infinity.
 */
#include "engine/optimization/ReprojectionErrorIntrinsicsTinyOstrum.h"
#include "engine/optimization/ReprojectionErrorPoseTinyOstrum.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace keldra {
namespace {

using PoseTerm = CostFunctionWithAutoDiff<ReprojectionErrorPoseTinyOstrum, 2, 3, 3>;
using IntrinsicsTerm = CostFunctionWithAutoDiff<ReprojectionErrorIntrinsicsTinyOstrum, 2, 1, 1, 1, 1>;

// Focal length, cx, cy. The tests show residual = observation minus projection: observation 330
// with projection 320 gives +10.
const float kIntrinsics[3] = {500.0f, 320.0f, 240.0f};

// The term's float Jacobian, one row per residual over all parameters in block order.
template <typename Term, int N>
std::array<std::array<float, N>, 2> floatJacobian(const Term& term, const std::vector<const float*>& blocks,
                                                   const std::vector<int>& sizes, float* residuals) {
    // A zeroed 2 x N matrix; each block gets two row pointers at its column offset, so sizes {3,
    // 3} give pointers at columns 0 and 3 of each row.
    std::array<std::array<float, N>, 2> jacobian{};
    std::vector<float*> rows;
    int offset = 0;
    for (int size : sizes) {
        rows.push_back(jacobian[0].data() + offset);
        rows.push_back(jacobian[1].data() + offset);
        offset += size;
    }
    EXPECT_TRUE(term.EvaluateCostFunction(blocks.data(), residuals, rows.data()));
    return jacobian;
}

// Checks a functor's derivatives at one input: the double-precision Jet derivatives against
// central differences of the double functor (tight), then the float term's Jacobian against the
// double Jets (float accuracy).
template <typename Functor, typename Term, int N>
void checkDerivatives(const Functor& functor, const Term& term, const std::vector<int>& sizes,
                      const std::vector<double>& x) {
    using JetD = Jet<double, N>;
    std::vector<JetD> jets;
    for (int k = 0; k < N; ++k) {
        // Each input becomes a Jet with its value and index k, so derivatives[k] of a residual is
        // compared with the numerical partial for input k.
        jets.emplace_back(x[static_cast<std::size_t>(k)], k);
    }
    std::vector<const JetD*> jetBlocks;
    std::vector<const double*> numberBlocks;
    std::vector<std::vector<double>> perturbed;
    int offset = 0;
    for (int size : sizes) {
        jetBlocks.push_back(jets.data() + offset);
        offset += size;
    }
    JetD jetResiduals[2];
    ASSERT_TRUE(functor(jetBlocks.data(), jetResiduals));

    auto evaluate = [&](const std::vector<double>& at, double* out) {
        std::vector<const double*> blocks;
        int o = 0;
        for (int size : sizes) {
            blocks.push_back(at.data() + o);
            o += size;
        }
        // Return value ignored; only finite-difference values are taken from the double calls.
        functor(blocks.data(), out);
    };
    for (int k = 0; k < N; ++k) {
        // Step scales with magnitude: x = 500 gives h = 5e-4, x = 0.1 gives h = 1e-6.
        const double h = 1e-6 * std::max(1.0, std::abs(x[static_cast<std::size_t>(k)]));
        std::vector<double> plus = x;
        std::vector<double> minus = x;
        plus[static_cast<std::size_t>(k)] += h;
        minus[static_cast<std::size_t>(k)] -= h;
        double rPlus[2];
        double rMinus[2];
        evaluate(plus, rPlus);
        evaluate(minus, rMinus);
        for (int r = 0; r < 2; ++r) {
            const double numeric = (rPlus[r] - rMinus[r]) / (2 * h);
            const double automatic = jetResiduals[r].derivatives[static_cast<std::size_t>(k)];
            // Relative tolerance 2e-6 for derivatives above 1, absolute below.
            EXPECT_NEAR(automatic, numeric, 2e-6 * std::max(1.0, std::abs(numeric)))
                << "residual " << r << ", parameter " << k;
        }
    }

    // Inputs rounded to float; the float term is held to 1e-3 relative against the double Jets.
    std::vector<float> xf(x.begin(), x.end());
    std::vector<const float*> floatBlocks;
    offset = 0;
    for (int size : sizes) {
        floatBlocks.push_back(xf.data() + offset);
        offset += size;
    }
    float residuals[2];
    const auto jacobian = floatJacobian<Term, N>(term, floatBlocks, sizes, residuals);
    for (int r = 0; r < 2; ++r) {
        EXPECT_NEAR(residuals[r], jetResiduals[r].value, 1e-3 * std::max(1.0, std::abs(jetResiduals[r].value)));
        for (int k = 0; k < N; ++k) {
            const double expected = jetResiduals[r].derivatives[static_cast<std::size_t>(k)];
            EXPECT_NEAR(jacobian[static_cast<std::size_t>(r)][static_cast<std::size_t>(k)], expected,
                        1e-3 * std::max(1.0, std::abs(expected)))
                << "float residual " << r << ", parameter " << k;
        }
    }
}

// With an identity pose, (0, 0, 1, 1) and (0, 0, 2, 2) both land on the principal point (320,
// 240), so the homogeneous w divides out and the residual is (330 - 320, 240 - 240) = (10, 0).
TEST(ReprojectionErrorPoseTinyOstrum, ProjectsThroughTheCameraCentreRow) {
    const float t[3] = {0, 0, 0};
    const float w[3] = {0, 0, 0};
    const float* blocks[2] = {t, w};
    for (const auto& point : {std::array<float, 4>{0, 0, 1, 1}, std::array<float, 4>{0, 0, 2, 2}}) {
        const ReprojectionErrorPoseTinyOstrum functor(kIntrinsics, {330.0f, 240.0f}, {point[0], point[1], point[2], point[3]});
        float residuals[2];
        ASSERT_TRUE(functor(blocks, residuals));
        EXPECT_FLOAT_EQ(residuals[0], 10.0f);
        EXPECT_FLOAT_EQ(residuals[1], 0.0f);
    }
}

TEST(ReprojectionErrorPoseTinyOstrum, DerivativesMatchCentralDifferences) {
    std::mt19937 random(2201);
    std::uniform_real_distribution<double> small(-0.3, 0.3);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::uniform_real_distribution<double> depth(2.0, 6.0);
    std::uniform_real_distribution<double> scale(0.5, 2.0);
    for (int n = 0; n < 40; ++n) {
        std::vector<double> x(6);
        for (int k = 0; k < 3; ++k) {
            x[static_cast<std::size_t>(k)] = small(random);
            x[static_cast<std::size_t>(k + 3)] = unit(random);
        }
        if (n == 0) {
            x[3] = x[4] = x[5] = 0.0;  // the first-order rotation branch
        }
        const float w = static_cast<float>(scale(random));
        // (u, v, d, 1) multiplied by w: the same Euclidean point (u, v, d), depth 2 to 6, in front
        // of the camera.
        const float point[4] = {static_cast<float>(unit(random)) * w, static_cast<float>(unit(random)) * w,
                                static_cast<float>(depth(random)) * w, w};
        const float observation[2] = {static_cast<float>(320 + 200 * unit(random)),
                                      static_cast<float>(240 + 150 * unit(random))};
        SCOPED_TRACE("input " + std::to_string(n));
        const PoseTerm term(std::make_unique<ReprojectionErrorPoseTinyOstrum>(kIntrinsics, observation, point));
        checkDerivatives<ReprojectionErrorPoseTinyOstrum, PoseTerm, 6>(term.functor(), term, {3, 3}, x);
    }
}

TEST(ReprojectionErrorIntrinsicsTinyOstrum, ReferenceIntrinsicsLeaveThePointAndFocalChangesMoveIt) {
    const float point[4] = {0.2f, -0.1f, 2.0f, 1.0f};
    const float observation[2] = {0.0f, 0.0f};
    const ReprojectionErrorIntrinsicsTinyOstrum functor(kIntrinsics, observation, point);
    float f = 500.0f;
    float cx = 320.0f;
    float cy = 240.0f;
    float residuals[2];
    // At the reference intrinsics the scale has no effect: x gives -(500 * 0.2 / 2 + 320) = -370
    // and y gives -(500 * -0.05 + 240) = -215 for each s.
    for (float s : {0.5f, 1.0f, 7.0f}) {
        const float* blocks[4] = {&f, &cx, &cy, &s};
        ASSERT_TRUE(functor(blocks, residuals));
        EXPECT_FLOAT_EQ(residuals[0], -(500.0f * 0.1f + 320.0f)) << "scale " << s;
        EXPECT_FLOAT_EQ(residuals[1], -(500.0f * -0.05f + 240.0f)) << "scale " << s;
    }
    // One unit further along the viewing axis with s = 1 and f = f0 + 1.
    f = 501.0f;
    float s = 1.0f;
    const float* blocks[4] = {&f, &cx, &cy, &s};
    ASSERT_TRUE(functor(blocks, residuals));
    // Depth 3 instead of 2: -(100.2 / 3 + 320) = -353.4 and -(-50.1 / 3 + 240) = -223.3.
    EXPECT_FLOAT_EQ(residuals[0], -(501.0f * 0.2f / 3.0f + 320.0f));
    EXPECT_FLOAT_EQ(residuals[1], -(501.0f * -0.1f / 3.0f + 240.0f));
}

TEST(ReprojectionErrorIntrinsicsTinyOstrum, DerivativesMatchCentralDifferences) {
    std::mt19937 random(2202);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    // Intrinsics near the reference and points well in front, so that the moved point stays in
    // front of the camera.
    std::uniform_real_distribution<double> depth(4.0, 8.0);
    for (int n = 0; n < 40; ++n) {
        // Inputs are f, cx, cy and the scale, near the reference values.
        const std::vector<double> x{500 + 3 * unit(random), 320 + 20 * unit(random), 240 + 20 * unit(random),
                                    1.5 + 0.5 * unit(random)};
        const float w = static_cast<float>(1.5 + 0.5 * unit(random));
        const float point[4] = {static_cast<float>(unit(random)) * w, static_cast<float>(unit(random)) * w,
                                static_cast<float>(depth(random)) * w, w};
        const float observation[2] = {static_cast<float>(320 + 200 * unit(random)),
                                      static_cast<float>(240 + 150 * unit(random))};
        SCOPED_TRACE("input " + std::to_string(n));
        const IntrinsicsTerm term(std::make_unique<ReprojectionErrorIntrinsicsTinyOstrum>(kIntrinsics, observation, point));
        checkDerivatives<ReprojectionErrorIntrinsicsTinyOstrum, IntrinsicsTerm, 4>(term.functor(), term, {1, 1, 1, 1}, x);
    }
}

TEST(CostFunctionWithAutoDiff, WritesOnlyWhatItIsAskedFor) {
    const float observation[2] = {300.0f, 200.0f};
    const float point[4] = {0.3f, -0.2f, 3.0f, 1.0f};
    const PoseTerm term(std::make_unique<ReprojectionErrorPoseTinyOstrum>(kIntrinsics, observation, point));
    // Defaults of the wrapper: two residuals, weight 1, no loss, zero loss scale.
    EXPECT_EQ(term.residualCount, 2);
    EXPECT_EQ(term.weight, 1.0f);
    EXPECT_EQ(term.lossType, EstimatorType::NoLoss);
    EXPECT_EQ(term.lossScale, 0.0f);

    const float t[3] = {0.1f, 0.0f, -0.2f};
    const float w[3] = {0.05f, -0.1f, 0.02f};
    const float* blocks[2] = {t, w};
    float plain[2];
    ASSERT_TRUE(term.EvaluateCostFunction(blocks, plain, nullptr));

    // Block 0 held constant: its rows stay untouched, block 1's are written; no residuals asked.
    const float sentinel = -12345.0f;
    float translationRows[2][3] = {{sentinel, sentinel, sentinel}, {sentinel, sentinel, sentinel}};
    float rotationRows[2][3] = {{sentinel, sentinel, sentinel}, {sentinel, sentinel, sentinel}};
    // A null first pointer marks block 0 held; its second pointer is non-null but must stay
    // untouched too, as the sentinel check shows.
    float* rows[4] = {nullptr, translationRows[1], rotationRows[0], rotationRows[1]};
    ASSERT_TRUE(term.EvaluateCostFunction(blocks, nullptr, rows));
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(translationRows[r][c], sentinel);
            EXPECT_NE(rotationRows[r][c], sentinel);
        }
    }

    // With both: the residuals equal the plain evaluation.
    float withRows[2];
    // Block 0 asked for now, so its first row gets written.
    rows[0] = translationRows[0];
    ASSERT_TRUE(term.EvaluateCostFunction(blocks, withRows, rows));
    // The same up to rounding: the Jet path divides through reciprocals.
    EXPECT_NEAR(withRows[0], plain[0], 1e-3f);
    EXPECT_NEAR(withRows[1], plain[1], 1e-3f);
    EXPECT_NE(translationRows[0][0], sentinel);
}

// A zero homogeneous w puts the point at infinity; the evaluation still returns true while the
// residuals come out non-finite, so callers cannot rely on the return value alone.
TEST(CostFunctionWithAutoDiff, PointAtInfinityGivesNonFiniteResidualsAndStillSucceeds) {
    const float observation[2] = {300.0f, 200.0f};
    const float point[4] = {0.3f, -0.2f, 3.0f, 0.0f};
    const PoseTerm term(std::make_unique<ReprojectionErrorPoseTinyOstrum>(kIntrinsics, observation, point));
    const float zero[3] = {0, 0, 0};
    const float* blocks[2] = {zero, zero};
    float residuals[2] = {0.0f, 0.0f};
    float jacobian[4][3];
    float* rows[4] = {jacobian[0], jacobian[1], jacobian[2], jacobian[3]};
    EXPECT_TRUE(term.EvaluateCostFunction(blocks, residuals, rows));
    EXPECT_FALSE(std::isfinite(residuals[0]));
    EXPECT_FALSE(std::isfinite(residuals[1]));
}

}  // namespace
}  // namespace keldra
