#include "engine/nn/Factory.h"
#include "engine/nn/Network.h"
#include "tests/engine/nn/support/NnTestSupport.h"
#include "tests/engine/nn/support/StoredNetworks.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace MiniDNN {
namespace {

TEST(NeuralNetwork, ForwardPassesThroughEveryLayer) {
    Network network;
    EXPECT_EQ(network.predict<Identity>(test::column({1, 2})).size(), 0);
    EXPECT_EQ(network.forward(test::column({1})).size(), 0);

    test::buildTwoDense(network);
    EXPECT_FLOAT_EQ(network.predict<Identity>(test::column({1, 1, 2}))(0, 0), -10.25f);
    Matrix two(3, 2);
    two << 0, 1, 0, 1, 1, 2;
    const Matrix both = network.predict<Identity>(two);
    ASSERT_EQ(both.cols(), 2);
    EXPECT_FLOAT_EQ(both(0, 0), network.predict<Identity>(test::column({0, 0, 1}))(0, 0));
    EXPECT_FLOAT_EQ(both(0, 1), -10.25f);

    const Matrix before = network.forward(test::column({1, 1, 2}));
    EXPECT_EQ(test::invalidArgumentOf([&] { network.forward(Matrix::Ones(4, 1)); }),
              "[class Network]: Input data have incorrect dimension");
    EXPECT_EQ(network.forward(test::column({1, 1, 2})), before);
    EXPECT_EQ(network.num_layers(), 2u);
}

// Layers that do not chain are refused before any of them runs.
TEST(NeuralNetwork, RefusesLayersThatDoNotChain) {
    Network network;
    test::addSeeded(network, new FullyConnected<Identity>(3, 2), 1);
    test::addSeeded(network, new FullyConnected<Identity>(3, 1), 2);
    EXPECT_EQ(test::invalidArgumentOf([&] { network.forward(Matrix::Ones(3, 1)); }),
              "[class Network]: Layer sizes do not chain");
    EXPECT_EQ(network.get_parameters().size(), 2u);
}

TEST(NeuralNetwork, MetaInformationInKeyOrder) {
    Network network;
    test::buildTwoDense(network);
    std::vector<std::pair<std::string, int>> entries;
    for (const auto& entry : network.get_meta_info()) {
        entries.push_back(entry);
    }
    const std::vector<std::pair<std::string, int>> expected = {
        {"Activation0", 0}, {"Activation1", 0}, {"Layer0", 0},    {"Layer1", 0},     {"Nlayers", 2},   {"OutputLayer", -1},
        {"in_size0", 3},    {"in_size1", 2},    {"out_size0", 2}, {"out_size1", 1},
    };
    EXPECT_EQ(entries, expected);

    Network eleven;
    for (int i = 0; i < 11; ++i) {
        test::addSeeded(eleven, new FullyConnected<Identity>(2, 2), static_cast<unsigned>(i));
    }
    eleven.set_output(new RegressionMSE());
    const MetaInfo meta = eleven.get_meta_info();
    EXPECT_EQ(meta.at("Nlayers"), 11);
    EXPECT_EQ(meta.at("OutputLayer"), 0);
    std::vector<std::string> layerKeys;
    for (const auto& entry : meta) {
        if (entry.first.rfind("Layer", 0) == 0) {
            layerKeys.push_back(entry.first);
        }
    }
    EXPECT_EQ(layerKeys, (std::vector<std::string>{"Layer0", "Layer1", "Layer10", "Layer2", "Layer3", "Layer4",
                                                   "Layer5", "Layer6", "Layer7", "Layer8", "Layer9"}));
}

// The predictions against a plain Eigen evaluation of the same weights.
TEST(NeuralNetwork, PredictsAsTheMatrixFormOfItsLayers) {
    Network network;
    test::addSeeded(network, new FullyConnected<Tanh>(7, 16), 10);
    test::addSeeded(network, new FullyConnected<ReLU>(16, 16), 11);
    test::addSeeded(network, new FullyConnected<Identity>(16, 5), 12);
    const std::vector<std::vector<Scalar>> parameters = network.get_parameters();
    const auto dense = [&](std::size_t layer, int in, int out, const Matrix& x) -> Matrix {
        const Eigen::Map<const Matrix> w(parameters[layer].data(), in, out);
        const Eigen::Map<const Vector> b(parameters[layer].data() + in * out, out);
        return (w.transpose() * x).colwise() + b;
    };
    const Matrix x = test::seededMatrix(7, 4, 13, -2.0f, 2.0f);
    const Matrix h1 = dense(0, 7, 16, x).array().tanh().matrix();
    const Matrix h2 = dense(1, 16, 16, h1).cwiseMax(0.0f);
    const Matrix expected = dense(2, 16, 5, h2);
    const Matrix predicted = network.predict<Identity>(x);
    ASSERT_EQ(predicted.rows(), 5);
    ASSERT_EQ(predicted.cols(), 4);
    EXPECT_LE((predicted - expected).cwiseAbs().maxCoeff(), 1e-6f);
}

TEST(NeuralNetwork, WarmForwardAllocatesNothingAndPredictOnlyItsCopy) {
    Network network;
    test::buildThreeKinds(network);
    const Matrix x = test::seededMatrix(60, 1, 14);
    const Matrix first = network.forward(x);
    {
        ovrix::test::AllocationCounter allocations;
        network.forward(x);
        EXPECT_EQ(allocations.count(), 0);
    }
    ovrix::test::AllocationCounter allocations;
    const Matrix predicted = network.predict<Identity>(x);
    EXPECT_EQ(allocations.count(), 1);
    EXPECT_EQ(predicted, first);
}

TEST(NeuralNetworkFactory, BuildsEveryKindFromItsEntries) {
    Network network;
    test::buildThreeKinds(network);
    const MetaInfo meta = network.get_meta_info();
    const std::vector<std::vector<Scalar>> parameters = network.get_parameters();
    for (int i = 0; i < 3; ++i) {
        const auto layer = internal::create_layer(meta, i, &parameters[static_cast<std::size_t>(i)]);
        MetaInfo rebuilt;
        layer->fill_meta_info(rebuilt, i);
        for (const auto& entry : rebuilt) {
            EXPECT_EQ(meta.at(entry.first), entry.second) << entry.first;
        }
        EXPECT_EQ(layer->get_parameters(), parameters[static_cast<std::size_t>(i)]);
    }
    // Without parameters the layer is only sized.
    EXPECT_EQ(internal::create_layer(meta, 2)->get_parameters().size(), parameters[2].size());
    struct Case {
        int id;
        std::string kind;  // "" for none
    };
    for (const Case& c : {Case{-1, ""}, Case{0, "RegressionMSE"}, Case{1, "MultiClassEntropy"},
                          Case{2, "BinaryClassEntropy"}, Case{3, "MultiClassEntropy"}}) {
        const auto output = internal::create_output({{"OutputLayer", c.id}});
        EXPECT_EQ(output ? output->output_type() : "", c.kind) << c.id;
    }
}

}  // namespace
}  // namespace MiniDNN
