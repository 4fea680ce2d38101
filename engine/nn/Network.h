#pragma once

#include "engine/nn/Layer.h"
#include "engine/nn/Output.h"
#include "engine/nn/RNG.h"
#include "engine/serialization/Serializable.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace MiniDNN {

// A feed-forward network: layers in order (layer i feeds layer i + 1), an optional output (the
// loss for training) and the random source its layers' random initialisations draw from.
//
// Stored form (a record): "metaInfo", the structure as an array of [key, value] pairs in key
// order ("Nlayers", "OutputLayer" (-1 for none) and each layer's keys, see the layers'
// fill_meta_info), and "networkParams", one float array per layer with its parameters (empty in
// a transient pass). Another record holds a network by handle: std::shared_ptr<Network>
// converts through Variant's shared-record form, so one network is written once per pass and
// shared again on reading.
//
// One thread at a time: forward passes write the layers' working buffers.
class Network : public Serializable {
public:
    // The budget of a stored network: its layer count, and the values held and the work done by
    // a prediction of one observation, summed over its layers (Layer::prediction_values and
    // prediction_work). An edge-visibility network of the object tracker (seven inputs, two or
    // three dense layers of a few hundred units, one output per edge point) has 3 or 4 layers,
    // holds a few thousand values and does well under a million multiply-adds; the budget
    // leaves it more than a hundred times that room. A record over it is refused.
    static constexpr std::size_t kMaxStoredLayers = 64;
    static constexpr std::int64_t kMaxPredictionValues = std::int64_t{1} << 22;
    static constexpr std::int64_t kMaxPredictionWork = std::int64_t{1} << 27;

    Network();
    ~Network() override;
    Network(const Network&) = delete;
    Network& operator=(const Network&) = delete;

    // Appends a layer; the network owns it from now on.
    void add_layer(Layer* layer);
    // Replaces the output (null for none); the network owns it from now on.
    void set_output(Output* output);

    // Runs every layer on a batch (a column per observation) and returns the last layer's
    // output, which stays valid until the next pass; without layers, an empty matrix and nothing
    // runs. Throws std::invalid_argument before any layer runs when the input's rows are not the
    // first layer's in_size ("[class Network]: Input data have incorrect dimension") or when a
    // layer's out_size is not the next one's in_size ("[class Network]: Layer sizes do not
    // chain"). A warm pass of an unchanged batch size allocates nothing.
    const Matrix& forward(const Matrix& input);

    // A copy of forward's result after the output activation; 0 x 0 without layers.
    template <typename OutputActivation>
    Matrix predict(const Matrix& input) {
        Matrix result;
        OutputActivation::activate(forward(input), result);
        return result;
    }

    // One vector per layer, in layer order: the layer's parameters.
    std::vector<std::vector<Scalar>> get_parameters() const;
    // "Nlayers", every layer's entries, "OutputLayer".
    MetaInfo get_meta_info() const;

    std::size_t num_layers() const { return _layers.size(); }
    RNG& rng() { return _rng; }

    // Replaces "metaInfo" and "networkParams".
    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override;
    // Takes "metaInfo" and "networkParams" out of the composite and rebuilds the layers and the
    // output from them; other members stay. A record that cannot give a sound network (a
    // missing key, a layer count other than the parameter vectors', an unknown kind, a geometry
    // outside the layers' limits, a parameter vector of the wrong length, layers that do not
    // chain, an unknown output) or that is over the budget above throws std::invalid_argument
    // and leaves the network without layers and output.
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override;

private:
    RNG _rng;
    std::vector<std::unique_ptr<Layer>> _layers;
    std::unique_ptr<Output> _output;
};

}  // namespace MiniDNN
