#include "engine/nn/BinaryClassEntropy.h"
#include "engine/nn/MultiClassEntropy.h"
#include "engine/nn/RegressionMSE.h"
#include "tests/engine/nn/support/NnTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace MiniDNN {
namespace {

IntegerVector labels(std::initializer_list<int> values) {
    IntegerVector l(static_cast<Eigen::Index>(values.size()));
    Eigen::Index i = 0;
    for (int v : values) {
        l[i++] = v;
    }
    return l;
}

TEST(NetworkOutputs, RegressionMeanSquaredError) {
    RegressionMSE mse;
    mse.evaluate(test::column({1, 3}), test::column({0, 1}));
    EXPECT_EQ(mse.backprop_data(), test::column({1, 2}));
    EXPECT_FLOAT_EQ(mse.loss(), 2.5f);
    EXPECT_EQ(mse.output_type(), "RegressionMSE");
    mse.check_target_data(test::column({0.3f, 7}));
}

TEST(NetworkOutputs, MultiClassEntropy) {
    MultiClassEntropy entropy;
    entropy.evaluate(test::column({0.25f, 0.75f}), labels({1}));
    EXPECT_FLOAT_EQ(entropy.backprop_data()(0, 0), 0.0f);
    EXPECT_FLOAT_EQ(entropy.backprop_data()(1, 0), -4.0f / 3.0f);
    EXPECT_NEAR(entropy.loss(), 0.2876821f, 1e-7f);
    // The same target as a one-hot matrix.
    entropy.evaluate(test::column({0.25f, 0.75f}), test::column({0, 1}));
    EXPECT_FLOAT_EQ(entropy.backprop_data()(1, 0), -4.0f / 3.0f);
    EXPECT_NEAR(entropy.loss(), 0.2876821f, 1e-7f);
    entropy.check_target_data(test::column({0, 1}));
    entropy.check_target_data(labels({0, 4}));
    entropy.check_target_data(Matrix(3, 0));
}

TEST(NetworkOutputs, BinaryClassEntropy) {
    // As a network reads it: no loss, probabilities.
    BinaryClassEntropy built;
    built.evaluate(test::column({0.0f, 0.25f}), test::column({1, 0}));
    EXPECT_EQ(built.backprop_data()(0, 0), -std::numeric_limits<float>::infinity());
    EXPECT_FLOAT_EQ(built.backprop_data()(1, 0), 1.0f / 0.75f);
    EXPECT_EQ(built.loss(), 0.0f);

    BinaryClassEntropy withLoss(false, true);
    Matrix p(1, 2);
    p << 0.8f, 0.4f;
    withLoss.evaluate(p, labels({1, 0}));
    EXPECT_FLOAT_EQ(withLoss.backprop_data()(0, 0), -1.0f / 0.8f);
    EXPECT_FLOAT_EQ(withLoss.backprop_data()(0, 1), 1.0f / 0.6f);
    EXPECT_NEAR(withLoss.loss(), -(std::log(0.8f) + std::log(0.6f)) / 2, 1e-6f);

    // Logits: sigmoid(p) - y without overflow at either end; the loss is the entropy of sigmoid(p).
    BinaryClassEntropy logits(true, true);
    Matrix z(1, 3);
    z << 0.5f, -200.0f, 200.0f;
    Matrix y(1, 3);
    y << 1, 0, 0;
    logits.evaluate(z, y);
    const float s = 1 / (1 + std::exp(-0.5f));
    EXPECT_NEAR(logits.backprop_data()(0, 0), s - 1, 1e-6f);
    EXPECT_NEAR(logits.backprop_data()(0, 1), 0.0f, 1e-6f);
    EXPECT_NEAR(logits.backprop_data()(0, 2), 1.0f, 1e-6f);
    EXPECT_NEAR(logits.loss(), (-std::log(s) + 0 + 200) / 3, 1e-4f);
    EXPECT_EQ(logits.output_type(), "BinaryClassEntropy");
}

TEST(NetworkOutputs, RefusalsNameTheKindAndChangeNothing) {
    RegressionMSE mse;
    BinaryClassEntropy binary;
    MultiClassEntropy multi;
    const Matrix p = test::column({0.25f, 0.75f});
    mse.evaluate(p, p);
    binary.evaluate(p, p);
    multi.evaluate(p, test::column({0, 1}));
    struct Case {
        std::string what;
        std::function<void()> call;
        std::string message;
    };
    const std::string labelsRefused = "[class Output]: This output type cannot take class labels as target data";
    const std::string multiOne = "[class MultiClassEntropy]: Each column of target data should only contain one \"1\"";
    const std::vector<Case> cases = {
        {"mse labels check", [&] { mse.check_target_data(labels({0, 1})); }, labelsRefused},
        {"mse labels", [&] { mse.evaluate(p, labels({0})); }, labelsRefused},
        {"mse rows", [&] { mse.evaluate(p, test::column({1})); },
         "[class RegressionMSE]: Target data have incorrect dimension"},
        {"mse columns", [&] { mse.evaluate(p, Matrix(Matrix::Zero(2, 2))); },
         "[class RegressionMSE]: Target data have incorrect dimension"},
        {"binary values", [&] { binary.check_target_data(test::column({0.5f})); },
         "[class BinaryClassEntropy]: Target data should only contain zero or one"},
        {"binary labels", [&] { binary.check_target_data(labels({2})); },
         "[class BinaryClassEntropy]: Target data should only contain zero or one"},
        {"binary shape", [&] { binary.evaluate(p, Matrix(Matrix::Zero(2, 3))); },
         "[class BinaryClassEntropy]: Target data have incorrect dimension"},
        {"binary labels of two rows", [&] { binary.evaluate(p, labels({1})); },
         "[class BinaryClassEntropy]: Only one response variable is allowed when class labels are used as target "
         "data"},
        {"binary label count", [&] { binary.evaluate(Matrix::Zero(1, 2), labels({1})); },
         "[class BinaryClassEntropy]: Target data have incorrect dimension"},
        {"multi values", [&] { multi.check_target_data(test::column({0.5f, 0.5f})); },
         "[class MultiClassEntropy]: Target data should only contain zero or one"},
        {"multi no one", [&] { multi.check_target_data(test::column({0, 0})); }, multiOne},
        {"multi two ones", [&] { multi.check_target_data(test::column({1, 1})); }, multiOne},
        {"multi no rows", [&] { multi.check_target_data(Matrix(0, 1)); }, multiOne},
        {"multi negative", [&] { multi.check_target_data(labels({0, -1})); },
         "[class MultiClassEntropy]: Target data must be non-negative"},
        {"multi shape", [&] { multi.evaluate(p, test::column({1})); },
         "[class MultiClassEntropy]: Target data have incorrect dimension"},
        {"multi label count", [&] { multi.evaluate(p, labels({1, 0})); },
         "[class MultiClassEntropy]: Target data have incorrect dimension"},
        {"multi label past the rows", [&] { multi.evaluate(p, labels({2})); },
         "[class MultiClassEntropy]: Target data have incorrect dimension"},
        {"multi negative label", [&] { multi.evaluate(p, labels({-1})); },
         "[class MultiClassEntropy]: Target data must be non-negative"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(test::invalidArgumentOf(c.call), c.message) << c.what;
    }
    EXPECT_EQ(mse.backprop_data(), Matrix::Zero(2, 1));
    EXPECT_EQ(binary.backprop_data(), test::column({1.0f / 0.75f, -1.0f / 0.75f}));
    EXPECT_EQ(multi.backprop_data(), test::column({0.0f, -1.0f / 0.75f}));
}

}  // namespace
}  // namespace MiniDNN
