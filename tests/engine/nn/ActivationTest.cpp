/*
 * Checks every activation's forward map against hand-picked values and its Jacobian-vector product
 * against central finite differences. ActivationKind bundles a name with an activation's static
 * activate and apply_jacobian, so allActivations can drive a single loop over all six types.
 * KnownValues instead keeps its own table of inputs, expected outputs and tolerances. A separate
 * test pins Mish's slope at zero.
 */
#include "engine/nn/Identity.h"
#include "engine/nn/Mish.h"
#include "engine/nn/ReLU.h"
#include "engine/nn/Sigmoid.h"
#include "engine/nn/Softmax.h"
#include "engine/nn/Tanh.h"
#include "tests/engine/nn/support/NnTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace MiniDNN {
namespace {

struct ActivationKind {
    std::string name;
    std::function<void(const Matrix&, Matrix&)> activate;
    std::function<void(const Matrix&, const Matrix&, const Matrix&, Matrix&)> jacobian;
};

// Needs each activation type to expose static name, activate and apply_jacobian with the
// signatures of ActivationKind's fields; a type lacking one fails to compile here.
template <typename A>
ActivationKind kindOf() {
    return {A::name(), A::activate, A::apply_jacobian};
}

std::vector<ActivationKind> allActivations() {
    return {kindOf<Identity>(), kindOf<ReLU>(), kindOf<Sigmoid>(), kindOf<Softmax>(), kindOf<Tanh>(), kindOf<Mish>()};
}

TEST(NetworkActivations, KnownValues) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::string what;
        std::function<void(const Matrix&, Matrix&)> activate;
        Matrix z;
        std::vector<float> expected;
        float tolerance;
    };
    // A tolerance of 0 demands exact equality, so ReLU must map NaN to 0. Softmax of two 1000s
    // must give exactly 0.5 each, which rules out an inf/inf result from exp(1000) in float.
    // Softmax of (0, log 3) has exponentials 1 and 3, hence 1/4 and 3/4.
    const std::vector<Case> cases = {
        {"ReLU", ReLU::activate, test::column({0.0f, -2.0f, 3.5f, nan}), {0.0f, 0.0f, 3.5f, 0.0f}, 0.0f},
        {"Identity", Identity::activate, test::column({-1.5f, 2.0f}), {-1.5f, 2.0f}, 0.0f},
        {"Sigmoid", Sigmoid::activate, test::column({0.0f, 2.0f, -100.0f}), {0.5f, 0.8807971f, 0.0f}, 1e-7f},
        {"Softmax of equal large values", Softmax::activate, test::column({1000.0f, 1000.0f}), {0.5f, 0.5f}, 0.0f},
        {"Softmax", Softmax::activate, test::column({0.0f, std::log(3.0f)}), {0.25f, 0.75f}, 1e-7f},
        // Eigen's tanh is a rational approximation that saturates before 9.
        {"Tanh", Tanh::activate, test::column({0.0f, 0.5f, -20.0f}), {0.0f, 0.46211716f, -1.0f}, 1e-6f},
        {"Mish", Mish::activate, test::column({0.0f, 1.0f, 30.0f, -30.0f, -1.0f}),
         {0.0f, 0.8650984f, 30.0f, 0.0f, -0.30340144f}, 1e-7f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Matrix a;
        c.activate(c.z, a);
        // ASSERT rather than EXPECT, because the loop below indexes expected by a's rows.
        ASSERT_EQ(a.rows(), c.z.rows());
        for (Eigen::Index i = 0; i < a.rows(); ++i) {
            EXPECT_NEAR(a(i, 0), c.expected[static_cast<std::size_t>(i)], c.tolerance) << i;
        }
    }
    // Softmax normalises each column by itself.
    Matrix z(2, 2);
    // The comma initialiser fills row by row. Column 0 is (0, log 3), giving 0.25 and 0.75. Column
    // 1 is (5, 5), giving 0.5 each; one softmax over the whole matrix would give other values.
    z << 0.0f, 5.0f, std::log(3.0f), 5.0f;
    Matrix a;
    Softmax::activate(z, a);
    EXPECT_NEAR(a(1, 0), 0.75f, 1e-7f);
    EXPECT_FLOAT_EQ(a(0, 1), 0.5f);
}

TEST(NetworkActivations, MishDerivativeAtZeroIsSixTenths) {
    const Matrix z = Matrix::Zero(1, 1);
    Matrix a;
    Mish::activate(z, a);
    Matrix g;
    // Mish'(0) = tanh(softplus(0)) = tanh(ln 2) = 1.5 / 2.5 = 0.6, and the x term vanishes at 0,
    // so the incoming 2 becomes 1.2.
    Mish::apply_jacobian(z, a, test::column({2.0f}), g);
    EXPECT_FLOAT_EQ(g(0, 0), 1.2f);
}

// With F = w, G is the gradient of sum(w . A) by Z; central differences of that sum in double
// precision over a float Z agree to a few thousandths.
TEST(NetworkActivations, JacobiansMatchCentralDifferences) {
    const Matrix z = test::seededMatrix(5, 3, 11, -3.0f, 3.0f);
    const Matrix w = test::seededMatrix(5, 3, 12);
    for (const ActivationKind& kind : allActivations()) {
        SCOPED_TRACE(kind.name);
        Matrix a;
        kind.activate(z, a);
        Matrix g;
        kind.jacobian(z, a, w, g);
        ASSERT_EQ(g.rows(), z.rows());
        ASSERT_EQ(g.cols(), z.cols());
        // The central difference's truncation error grows with h squared, about 1e-4 here, which
        // leaves room inside the 5e-3 tolerance for float rounding of A.
        const float h = 1e-2f;
        for (Eigen::Index i = 0; i < z.size(); ++i) {
            Matrix up = z;
            Matrix down = z;
            // data()[i] walks storage in the same order as g.data()[i] below, so each perturbed
            // entry is paired with its own gradient entry.
            up.data()[i] += h;
            down.data()[i] -= h;
            Matrix aUp;
            Matrix aDown;
            kind.activate(up, aUp);
            kind.activate(down, aDown);
            // The two sums are taken in double, so subtracting nearly equal values loses no
            // further digits; the float rounding of A itself remains.
            const double numeric =
                (aUp.cast<double>().cwiseProduct(w.cast<double>()).sum() -
                 aDown.cast<double>().cwiseProduct(w.cast<double>()).sum()) /
                (2.0 * h);
            EXPECT_NEAR(g.data()[i], numeric, 5e-3) << i;
        }
        // The derivative may overwrite Z, as the layers' training pass does.
        Matrix inPlace = z;
        // Z and the output are the same matrix here. Equality with g shows the result does not
        // depend on reading Z after it has been overwritten.
        kind.jacobian(inPlace, a, w, inPlace);
        EXPECT_EQ(inPlace, g);
    }
}

}  // namespace
}  // namespace MiniDNN
