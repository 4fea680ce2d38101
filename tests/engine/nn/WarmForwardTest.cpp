/*
 * Checks each layer kind across activations for buffer reuse. Every layer gets seeded parameters,
 * and for batch sizes 1 and then 5 it runs forward once to size its buffers. It then repeats the
 * same pass while counting heap allocations, which must be zero, and the output must equal the
 * first pass exactly.
 */
#include "engine/nn/Convolutional.h"
#include "engine/nn/FullyConnected.h"
#include "engine/nn/MaxPooling.h"
#include "tests/engine/nn/support/NnTestSupport.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace MiniDNN {
namespace {

// Every layer kind and activation: once a batch size has been seen, forward passes of that size
// allocate nothing.
TEST(NetworkLayers, WarmForwardPassesAllocateNothing) {
    std::vector<std::unique_ptr<Layer>> layers;
    layers.push_back(std::make_unique<FullyConnected<Identity>>(48, 64));
    layers.push_back(std::make_unique<FullyConnected<ReLU>>(48, 64));
    layers.push_back(std::make_unique<FullyConnected<Sigmoid>>(48, 64));
    layers.push_back(std::make_unique<FullyConnected<Softmax>>(48, 64));
    layers.push_back(std::make_unique<FullyConnected<Tanh>>(48, 64));
    layers.push_back(std::make_unique<FullyConnected<Mish>>(48, 64));
    layers.push_back(std::make_unique<Convolutional<ReLU>>(8, 6, 1, 16, 3, 3));
    layers.push_back(std::make_unique<Convolutional<Softmax>>(4, 4, 3, 4, 2, 2));
    layers.push_back(std::make_unique<MaxPooling<Mish>>(8, 6, 1, 2, 2));
    layers.push_back(std::make_unique<MaxPooling<Identity>>(4, 4, 3, 2, 2));
    unsigned seed = 80;
    for (const auto& layer : layers) {
        layer->init();
        // The seed advances at each use, so every layer and input gets distinct values.
        // get_parameters() is read after init() only for its count.
        layer->set_parameters(test::seededValues(layer->get_parameters().size(), seed++));
        // Batch 5 follows batch 1, so buffers must grow and then settle at the larger size.
        for (Eigen::Index n : {Eigen::Index{1}, Eigen::Index{5}}) {
            const Matrix x = test::seededMatrix(layer->in_size(), n, seed++);
            layer->forward(x);
            // The copy is made before counting, so its allocation falls outside the checked pass.
            const Matrix first = layer->output();
            ovrix::test::AllocationCounter allocations;
            layer->forward(x);
            EXPECT_EQ(allocations.count(), 0) << layer->layer_type() << "<" << layer->activation_type() << "> of "
                                              << layer->in_size() << ", batch " << n;
            // An identical result shows the reused buffers carry no stale values into the second
            // pass.
            EXPECT_EQ(layer->output(), first);
        }
    }
}

}  // namespace
}  // namespace MiniDNN
