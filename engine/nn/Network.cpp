/*
 * Owns the layers and the output, chains the forward passes, and converts the network to and from
 * its stored record. toCompositeData writes the meta info and each layer's parameters.
 * fromCompositeData clears the network, reads both entries back, checks the counts, the chaining
 * and the budget while building layers into a local vector, and only then moves them in.
 */
#include "engine/nn/Network.h"

#include "engine/nn/Factory.h"
#include "engine/nn/Identifiers.h"
#include "engine/serialization/Variant.h"

#include <stdexcept>

namespace MiniDNN {

Network::Network() = default;

// Layers first, in order, then the output.
Network::~Network() {
    _layers.clear();
    _output.reset();
}

void Network::add_layer(Layer* layer) {
    _layers.emplace_back(layer);
}

void Network::set_output(Output* output) {
    _output.reset(output);
}

const Matrix& Network::forward(const Matrix& input) {
    // A static empty matrix, so the returned reference stays valid after the call.
    static const Matrix kNothing;
    if (_layers.empty()) {
        return kNothing;
    }
    if (input.rows() != _layers.front()->in_size()) {
        throw std::invalid_argument("[class Network]: Input data have incorrect dimension");
    }
    // All the links are checked before the first layer runs, so a mismatch leaves every layer's
    // buffers as they were.
    for (std::size_t i = 1; i < _layers.size(); ++i) {
        if (_layers[i - 1]->out_size() != _layers[i]->in_size()) {
            throw std::invalid_argument("[class Network]: Layer sizes do not chain");
        }
    }
    _layers.front()->forward(input);
    for (std::size_t i = 1; i < _layers.size(); ++i) {
        // Each layer reads the previous layer's output buffer by reference, with no copy.
        _layers[i]->forward(_layers[i - 1]->output());
    }
    return _layers.back()->output();
}

std::vector<std::vector<Scalar>> Network::get_parameters() const {
    std::vector<std::vector<Scalar>> parameters;
    parameters.reserve(_layers.size());
    for (const auto& layer : _layers) {
        parameters.push_back(layer->get_parameters());
    }
    return parameters;
}

MetaInfo Network::get_meta_info() const {
    MetaInfo meta;
    meta.insert({"Nlayers", static_cast<int>(_layers.size())});
    for (std::size_t i = 0; i < _layers.size(); ++i) {
        _layers[i]->fill_meta_info(meta, static_cast<int>(i));
    }
    // -1 records that no output is set.
    meta.insert({"OutputLayer", _output ? internal::output_id(_output->output_type()) : -1});
    return meta;
}

void Network::toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const {
    const MetaInfo meta = get_meta_info();
    const std::vector<std::vector<Scalar>> parameters = get_parameters();
    // operator[] creates or overwrites the two entries; other members of the composite stay.
    Variant::Convert<MetaInfo>::VfromT(meta, composite["metaInfo"], cache);
    Variant::Convert<std::vector<std::vector<Scalar>>>::VfromT(parameters, composite["networkParams"], cache);
}

// Everything is checked and built aside first, so a refused record leaves no half-built network.
void Network::fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) {
    // Cleared first, so any throw below leaves the network without layers and output.
    _layers.clear();
    _output.reset();
    MetaInfo meta;
    std::vector<std::vector<Scalar>> parameters;
    takeMember(composite, "metaInfo", meta, cache);
    takeMember(composite, "networkParams", parameters, cache);

    const auto count = meta.find("Nlayers");
    if (count == meta.end()) {
        throw std::invalid_argument("[class Network]: Meta information is incomplete");
    }
    // The sign is checked before the cast, so a negative count cannot wrap into a huge size_t.
    if (count->second < 0 || static_cast<std::size_t>(count->second) != parameters.size()) {
        throw std::invalid_argument("[class Network]: Parameter size does not match");
    }
    // Because the count equals the vector count, this also bounds the loop below to 64 layers.
    if (parameters.size() > kMaxStoredLayers) {
        throw std::invalid_argument("[class Network]: Too many layers");
    }
    std::vector<std::unique_ptr<Layer>> layers;
    layers.reserve(parameters.size());
    // Summed as the layers are made, so that a record over the budget is refused before the
    // layers after it are sized.
    std::int64_t values = 0;
    std::int64_t work = 0;
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        layers.push_back(internal::create_layer(meta, static_cast<int>(i), &parameters[i]));
        // Checked right after layer i is made, so a mismatch stops before any later layer is
        // sized.
        if (i > 0 && layers[i - 1]->out_size() != layers[i]->in_size()) {
            throw std::invalid_argument("[class Network]: Layer sizes do not chain");
        }
        values += layers[i]->prediction_values();
        work += layers[i]->prediction_work();
        // Example: a max-pooling layer of 2 x 2 blocks with out_size 1000 adds 4000 values and
        // 5000 work.
        if (values > kMaxPredictionValues || work > kMaxPredictionWork) {
            throw std::invalid_argument("[class Network]: A prediction would exceed the budget");
        }
    }
    // Made before any member is replaced, so a throw here still leaves the network empty.
    std::unique_ptr<Output> output = internal::create_output(meta);
    _layers = std::move(layers);
    _output = std::move(output);
}

}  // namespace MiniDNN
