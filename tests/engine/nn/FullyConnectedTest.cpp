/*
 * Tests the dense layer's forward pass against hand values and against W^T X + b for each
 * activation. It also covers refusal of wrong parameter lengths, meta information, backprop
 * derivatives checked against formulas, update through a stub optimiser, random initialisation and
 * empty batches. The flat parameter vector holds a column-major in_size x out_size weight matrix
 * followed by out_size biases, the layout the Maps below read.
 */
#include "engine/nn/FullyConnected.h"
#include "engine/nn/Optimizer.h"
#include "engine/nn/RNG.h"
#include "tests/engine/nn/support/NnTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace MiniDNN {
namespace {

// A 3 -> 2 layer: output j = sum_i w_ij x_i + b_j with (w00, w10, w20, w01, w11, w21, b0, b1).
TEST(FullyConnectedLayer, WeighsEachObservationByItsColumn) {
    FullyConnected<Identity> layer(3, 2);
    layer.init();
    // Column-major weights put (1, 2, 3) in output 0's column and (4, 5, 6) in output 1's. The
    // biases are 0.5 and -1.
    layer.set_parameters({1, 2, 3, 4, 5, 6, 0.5f, -1});
    Matrix x(3, 2);
    // The comma initialiser fills rows, so observation 0 is (1, 1, 2) and observation 1 is (0, 0,
    // 1).
    x << 1, 0, 1, 0, 2, 1;
    layer.forward(x);
    ASSERT_EQ(layer.output().rows(), 2);
    ASSERT_EQ(layer.output().cols(), 2);
    // Output 0 is 1 + 2 + 6 + 0.5 = 9.5, and output 1 is 4 + 5 + 12 - 1 = 20.
    EXPECT_FLOAT_EQ(layer.output()(0, 0), 9.5f);
    EXPECT_FLOAT_EQ(layer.output()(1, 0), 20.0f);
    // The second observation alone gives the same column.
    layer.forward(test::column({0, 0, 1}));
    // Output 0 is 3 + 0.5 = 3.5, and output 1 is 6 - 1 = 5.
    EXPECT_FLOAT_EQ(layer.output()(0, 0), 3.5f);
    EXPECT_FLOAT_EQ(layer.output()(1, 0), 5.0f);
    EXPECT_EQ(layer.layer_type(), "FullyConnected");
    EXPECT_EQ(layer.activation_type(), "Identity");
}

// Against a plain Eigen evaluation of W^T X + b and the activation, for every activation.
TEST(FullyConnectedLayer, EqualsTheMatrixFormForEveryActivation) {
    const Matrix x = test::seededMatrix(7, 5, 3);
    const std::vector<Scalar> parameters = test::seededValues(7 * 4 + 4, 4);
    // The first 28 values form a column-major 7 x 4 W, and the next 4 form b.
    const Eigen::Map<const Matrix> w(parameters.data(), 7, 4);
    const Eigen::Map<const Vector> b(parameters.data() + 28, 4);
    // colwise() + b adds the bias vector to every observation's column.
    const Matrix z = (w.transpose() * x).colwise() + b;
    const auto check = [&](Layer& layer, void (*activate)(const Matrix&, Matrix&)) {
        SCOPED_TRACE(layer.activation_type());
        layer.init();
        layer.set_parameters(parameters);
        layer.forward(x);
        Matrix expected;
        activate(z, expected);
        EXPECT_TRUE(layer.output().isApprox(expected, 1e-6f));
        EXPECT_EQ(layer.get_parameters(), parameters);
    };
    FullyConnected<Identity> identity(7, 4);
    FullyConnected<ReLU> relu(7, 4);
    FullyConnected<Sigmoid> sigmoid(7, 4);
    FullyConnected<Softmax> softmax(7, 4);
    FullyConnected<Tanh> tanh(7, 4);
    FullyConnected<Mish> mish(7, 4);
    check(identity, Identity::activate);
    check(relu, ReLU::activate);
    check(sigmoid, Sigmoid::activate);
    check(softmax, Softmax::activate);
    check(tanh, Tanh::activate);
    check(mish, Mish::activate);
}

TEST(FullyConnectedLayer, RefusesParameterVectorsOfAnotherLength) {
    FullyConnected<ReLU> layer(7, 3);
    layer.init();
    const std::vector<Scalar> parameters = test::seededValues(24, 5);
    layer.set_parameters(parameters);
    // Includes an empty vector. The check at the end shows no refused call has changed the stored
    // parameters.
    for (std::size_t count : {std::size_t{23}, std::size_t{25}, std::size_t{0}}) {
        EXPECT_EQ(test::invalidArgumentOf([&] { layer.set_parameters(test::seededValues(count, 6)); }),
                  "[class FullyConnected]: Parameter size does not match")
            << count;
    }
    EXPECT_EQ(layer.get_parameters(), parameters);
}

TEST(FullyConnectedLayer, FillsItsMetaInformationWithoutReplacing) {
    const FullyConnected<Identity> layer(7, 16);
    // The existing out_size3 of 99 survives, so fill_meta_info leaves keys already present and
    // adds only missing ones. Layer code 0 and activation codes 0 and 5 are what these
    // expectations fix for Identity and Mish.
    MetaInfo meta{{"out_size3", 99}};
    layer.fill_meta_info(meta, 3);
    const MetaInfo expected{{"Activation3", 0}, {"Layer3", 0}, {"in_size3", 7}, {"out_size3", 99}};
    EXPECT_EQ(meta, expected);
    MetaInfo fresh;
    FullyConnected<Mish>(2, 5).fill_meta_info(fresh, 12);
    EXPECT_EQ(fresh, (MetaInfo{{"Activation12", 5}, {"Layer12", 0}, {"in_size12", 2}, {"out_size12", 5}}));
}

// Training: the derivatives of a loss sum(w . A) follow the formulas, checked by evaluating them
// directly: dW = X G^T / n, db = mean of G, dX = W G with G = the activation's Jacobian applied.
TEST(FullyConnectedLayer, BackPropagatesByItsFormulas) {
    FullyConnected<Tanh> layer(4, 3);
    layer.init();
    const std::vector<Scalar> parameters = test::seededValues(15, 7);
    layer.set_parameters(parameters);
    const Matrix x = test::seededMatrix(4, 2, 8);
    const Matrix f = test::seededMatrix(3, 2, 9);
    layer.forward(x);
    const Matrix a = layer.output();
    layer.backprop(x, f);

    const Eigen::Map<const Matrix> w(parameters.data(), 4, 3);
    // Tanh's derivative is 1 - A squared; multiplying it elementwise by F gives G. The divisions
    // by 2 below average over the 2 observations.
    const Matrix g = ((1 - a.array().square()) * f.array()).matrix();
    const Matrix dw = x * g.transpose() / 2;
    const Vector db = g.rowwise().sum() / 2;
    const std::vector<Scalar> derivatives = layer.get_derivatives();
    ASSERT_EQ(derivatives.size(), 15u);
    EXPECT_TRUE(Eigen::Map<const Matrix>(derivatives.data(), 4, 3).isApprox(dw, 1e-5f));
    EXPECT_TRUE(Eigen::Map<const Vector>(derivatives.data() + 12, 3).isApprox(db, 1e-5f));
    // backprop_data is W G and is not divided by n, unlike the parameter derivatives.
    EXPECT_TRUE(layer.backprop_data().isApprox(w * g, 1e-5f));

    // update hands the weights, then the biases, with their derivatives to the optimiser.
    struct Step : Optimizer {
        // The stub subtracts half of each derivative, so the comparison below is exact only if
        // update pairs every parameter with the derivative at the same position.
        void update(const Eigen::Map<const Vector>& d, Eigen::Map<Vector>& p) override { p -= 0.5f * d; }
    } step;
    layer.update(step);
    std::vector<Scalar> expected = parameters;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        expected[i] -= 0.5f * derivatives[i];
    }
    EXPECT_EQ(layer.get_parameters(), expected);
}

TEST(FullyConnectedLayer, RandomInitialisationsDrawFromTheNetworksSource) {
    FullyConnected<Identity> layer(100, 50);
    RNG rng;
    layer.initGlorotUniform(rng);
    const std::vector<Scalar> uniform = layer.get_parameters();
    // The Glorot bound is sqrt(6 / (in + out)) = sqrt(6 / 150) = 0.2.
    const float a = std::sqrt(6.0f / 150.0f);
    // The 100 x 50 weights are the first 5000 values. The 50 zero biases follow them.
    const Eigen::Map<const Vector> weights(uniform.data(), 5000);
    EXPECT_LE(weights.maxCoeff(), a);
    EXPECT_GE(weights.minCoeff(), -a);
    EXPECT_NEAR(weights.mean(), 0.0f, 0.02f);
    EXPECT_EQ(Eigen::Map<const Vector>(uniform.data() + 5000, 50), Vector::Zero(50));
    // From state 1: the first weight is 16807 / (2^31 - 1) x 2a - a.
    EXPECT_FLOAT_EQ(uniform[0], 16807.0f / 2147483647.0f * 2 * a - a);

    // Draws all 5050 values, biases included, from a normal with mean 2 and deviation 0.5; both
    // are checked to within 0.02.
    layer.init(2.0f, 0.5f, rng);
    const std::vector<Scalar> normal = layer.get_parameters();
    const Eigen::Map<const Vector> values(normal.data(), static_cast<Eigen::Index>(normal.size()));
    const float mean = values.mean();
    const float deviation = std::sqrt((values.array() - mean).square().mean());
    EXPECT_NEAR(mean, 2.0f, 0.02f);
    EXPECT_NEAR(deviation, 0.5f, 0.02f);
}

TEST(FullyConnectedLayer, EmptyBatchGivesEmptyOutput) {
    FullyConnected<Softmax> layer(3, 2);
    layer.init();
    layer.set_parameters({1, 2, 3, 4, 5, 6, 0.5f, -1});
    // A batch of zero columns still gives out_size rows, and Softmax over no columns raises
    // nothing.
    layer.forward(Matrix(3, 0));
    EXPECT_EQ(layer.output().rows(), 2);
    EXPECT_EQ(layer.output().cols(), 0);
}

}  // namespace
}  // namespace MiniDNN
