/*
 * Rebuilds layers and outputs from the integer meta map that a network writes. Each key carries
 * the layer's index as a suffix. The layer id picks the kind and the activation id picks the
 * template instance, so a bad geometry is rejected by the layer's constructor. A given parameter
 * vector is then counted before init() allocates anything, and loaded after it.
 */
#include "engine/nn/Factory.h"

#include "engine/nn/BinaryClassEntropy.h"
#include "engine/nn/Convolutional.h"
#include "engine/nn/FullyConnected.h"
#include "engine/nn/Identifiers.h"
#include "engine/nn/MaxPooling.h"
#include "engine/nn/MultiClassEntropy.h"
#include "engine/nn/RegressionMSE.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace MiniDNN::internal {

namespace {

// Names the calling function in the message, so a missing key reports which rebuild failed.
int metaEntry(const MetaInfo& meta, const std::string& key, const char* function) {
    const auto found = meta.find(key);
    if (found == meta.end()) {
        throw std::invalid_argument(std::string("[function ") + function + "]: Meta information is incomplete");
    }
    return found->second;
}

// Activation ids 0 to 5 map in order to Identity, ReLU, Sigmoid, Softmax, Tanh and Mish; the
// geometry is passed unchanged to the layer's constructor.
template <template <typename> class Kind, typename... Geometry>
std::unique_ptr<Layer> withActivation(int activation, Geometry... geometry) {
    switch (activation) {
    case 0:
        return std::make_unique<Kind<Identity>>(geometry...);
    case 1:
        return std::make_unique<Kind<ReLU>>(geometry...);
    case 2:
        return std::make_unique<Kind<Sigmoid>>(geometry...);
    case 3:
        return std::make_unique<Kind<Softmax>>(geometry...);
    case 4:
        return std::make_unique<Kind<Tanh>>(geometry...);
    case 5:
        return std::make_unique<Kind<Mish>>(geometry...);
    default:
        throw std::invalid_argument("[function create_layer]: Activation is not of a known type");
    }
}

}  // namespace

std::unique_ptr<Layer> create_layer(const MetaInfo& meta, int index, const std::vector<Scalar>* parameters) {
    const std::string suffix = to_string(index);
    const auto entry = [&](const char* key) { return metaEntry(meta, key + suffix, "create_layer"); };
    const int type = entry("Layer");
    const int activation = entry("Activation");
    std::unique_ptr<Layer> layer;
    // The parameters the layer will hold, counted before init() sizes them; -1 for a kind that
    // takes any vector.
    std::int64_t parameterCount = -1;
    // Layer ids: 0 FullyConnected, 1 Convolutional, 2 MaxPooling.
    switch (type) {
    case 0: {
        const int in_size = entry("in_size");
        const int out_size = entry("out_size");
        layer = withActivation<FullyConnected>(activation, in_size, out_size);
        // In 64 bits; for example 784 inputs and 10 outputs need 7840 + 10 = 7850 values.
        parameterCount = std::int64_t{in_size} * out_size + out_size;
        break;
    }
    case 1: {
        const int in_width = entry("in_width");
        const int in_height = entry("in_height");
        const int in_channels = entry("in_channels");
        const int out_channels = entry("out_channels");
        const int window_width = entry("window_width");
        const int window_height = entry("window_height");
        layer = withActivation<Convolutional>(activation, in_width, in_height, in_channels, out_channels, window_width,
                                              window_height);
        // For 1 input channel, 8 output channels and a 5x5 window: 200 + 8 = 208.
        parameterCount = std::int64_t{in_channels} * out_channels * window_width * window_height + out_channels;
        break;
    }
    case 2: {
        const int in_width = entry("in_width");
        const int in_height = entry("in_height");
        const int in_channels = entry("in_channels");
        const int pooling_width = entry("pooling_width");
        const int pooling_height = entry("pooling_height");
        // The count stays -1 here, so any vector goes on to this kind's own set_parameters.
        layer = withActivation<MaxPooling>(activation, in_width, in_height, in_channels, pooling_width, pooling_height);
        break;
    }
    default:
        throw std::invalid_argument("[function create_layer]: Layer is not of a known type");
    }
    if (parameters && parameterCount >= 0 && static_cast<std::int64_t>(parameters->size()) != parameterCount) {
        throw std::invalid_argument("[class " + layer->layer_type() + "]: Parameter size does not match");
    }
    // set_parameters copies into storage that init() sizes, so the order matters.
    layer->init();
    if (parameters) {
        layer->set_parameters(*parameters);
    }
    return layer;
}

std::unique_ptr<Output> create_output(const MetaInfo& meta) {
    switch (metaEntry(meta, "OutputLayer", "create_output")) {
    // -1 means the network has no output, and ids 1 and 3 share one kind.
    case -1:
        return nullptr;
    case 0:
        return std::make_unique<RegressionMSE>();
    case 1:
    case 3:
        return std::make_unique<MultiClassEntropy>();
    case 2:
        return std::make_unique<BinaryClassEntropy>();
    default:
        throw std::invalid_argument("[function create_output]: Output is not of a known type");
    }
}

}  // namespace MiniDNN::internal
