#pragma once

#include "engine/nn/BinaryClassEntropy.h"
#include "engine/nn/Convolutional.h"
#include "engine/nn/FullyConnected.h"
#include "engine/nn/MaxPooling.h"
#include "engine/nn/MultiClassEntropy.h"
#include "engine/nn/Network.h"
#include "engine/nn/RegressionMSE.h"
#include "engine/serialization/BinaryOutputStream.h"
#include "engine/serialization/SerializerCache.h"
#include "engine/serialization/Variant.h"
#include "tests/engine/nn/support/NnTestSupport.h"

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace MiniDNN::test {

// Loads seeded parameters into each layer and appends it.
inline void addSeeded(Network& network, Layer* layer, unsigned seed) {
    layer->init();
    layer->set_parameters(seededValues(layer->get_parameters().size(), seed));
    network.add_layer(layer);
}

// Dense 3 -> 2 with (1, 2, 3, 4, 5, 6, 0.5, -1), then 2 -> 1 with (1, -1, 0.25).
inline void buildTwoDense(Network& network) {
    auto* first = new FullyConnected<Identity>(3, 2);
    first->init();
    first->set_parameters({1, 2, 3, 4, 5, 6, 0.5f, -1});
    network.add_layer(first);
    auto* second = new FullyConnected<Identity>(2, 1);
    second->init();
    second->set_parameters({1, -1, 0.25f});
    network.add_layer(second);
}

// Every layer kind: a 6 x 5 two-channel image through a 3 x 2 convolution to 3 channels
// (4 x 4), 2 x 2 pooling (2 x 2 x 3 = 12) and a dense 12 -> 4 with Softmax.
inline void buildThreeKinds(Network& network) {
    addSeeded(network, new Convolutional<ReLU>(6, 5, 2, 3, 3, 2), 100);
    addSeeded(network, new MaxPooling<Tanh>(4, 4, 3, 2, 2), 101);
    addSeeded(network, new FullyConnected<Softmax>(12, 4), 102);
    network.set_output(new MultiClassEntropy());
}

// The size of an edge-visibility network: dense 7 -> 64 -> 64 -> 400 (ReLU, ReLU, identity).
inline void buildVisibilitySized(Network& network) {
    addSeeded(network, new FullyConnected<ReLU>(7, 64), 1);
    addSeeded(network, new FullyConnected<ReLU>(64, 64), 2);
    addSeeded(network, new FullyConnected<Identity>(64, 400), 3);
}

// Records over the read budget of stored networks, small as files: layers of a few parameters
// that make a prediction hold or do far more than a visibility network ever does.
//
// Seven inputs spread by 1 x 1 convolutions of two output channels (four parameters each): after
// `convolutions` of them 7 x 2^convolutions values, then `poolings` max-poolings of 1 x 1
// blocks over them. 21 and 8 made a 7 KB record that took 2 GB at its first prediction.
inline void buildSpreading(Network& network, int convolutions, int poolings) {
    int size = 7;
    for (int i = 0; i < convolutions; ++i) {
        addSeeded(network, new Convolutional<ReLU>(size, 1, 1, 2, 1, 1), static_cast<unsigned>(i));
        size *= 2;
    }
    for (int i = 0; i < poolings; ++i) {
        network.add_layer(new MaxPooling<Identity>(size, 1, 1, 1, 1));
    }
}

// One convolution of 1028 parameters whose prediction holds 3.5 M values, under the budget, but
// does 270 M multiply-adds: a 767 x 512 image through four filters of 1 x 256.
inline void buildHeavyConvolution(Network& network) {
    addSeeded(network, new Convolutional<Identity>(767, 512, 1, 4, 256, 1), 7);
}

// 65 dense layers of 1 -> 1: more layers than a stored network may have.
inline void buildTooDeep(Network& network) {
    for (unsigned i = 0; i < 65; ++i) {
        addSeeded(network, new FullyConnected<Identity>(1, 1), i);
    }
}

// A network's stored members, made from meta information and parameters as a writer would.
inline std::map<std::string, Variant> storedNetwork(const MetaInfo& meta,
                                                    const std::vector<std::vector<Scalar>>& parameters) {
    SerializerCache cache;
    std::map<std::string, Variant> composite;
    Variant::Convert<MetaInfo>::VfromT(meta, composite["metaInfo"], cache);
    Variant::Convert<std::vector<std::vector<Scalar>>>::VfromT(parameters, composite["networkParams"], cache);
    return composite;
}

inline std::vector<unsigned char> bytesOf(const Serializable& record) {
    std::ostringstream out;
    BinaryOutputStream stream(out);
    stream << record;
    const std::string bytes = out.str();
    return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

}  // namespace MiniDNN::test
