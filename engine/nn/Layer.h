#pragma once

#include "engine/nn/Types.h"

#include <cstdint>
#include <string>
#include <vector>

namespace MiniDNN {

class Optimizer;
class RNG;

// One layer of a network: it takes `in_size` values per observation and produces `out_size`.
// Batches are matrices with one column per observation (Types.h).
//
// A layer keeps the results of its last forward pass (and training pass) in members, so one
// layer serves one thread at a time; a warm forward pass of an unchanged batch size allocates
// nothing.
class Layer {
public:
    Layer(int in_size, int out_size) : _in_size(in_size), _out_size(out_size) {}
    virtual ~Layer() = default;
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    int in_size() const { return _in_size; }
    int out_size() const { return _out_size; }

    // Sizes the parameters and fills them at random: uniform (Glorot), or normal.
    virtual void initGlorotUniform(RNG& rng) = 0;
    virtual void init(const Scalar& mu, const Scalar& sigma, RNG& rng) = 0;
    // Sizes the parameters for the layer's geometry; their values are not set.
    virtual void init() = 0;

    // Computes the output of a batch of in_size rows; throws std::invalid_argument for an input
    // of other rows, changing nothing.
    virtual void forward(const Matrix& prev_layer_data) = 0;
    // out_size rows, one column per observation of the last forward pass.
    virtual const Matrix& output() const = 0;

    // Training: the derivatives of the loss by the parameters and by the input, from the input
    // of the last forward pass and the derivative of the loss by this layer's output
    // (out_size rows, a column per observation). Throws std::invalid_argument, changing
    // nothing, when the shapes do not fit that forward pass.
    virtual void backprop(const Matrix& prev_layer_data, const Matrix& next_layer_data) = 0;
    virtual const Matrix& backprop_data() const = 0;
    virtual void update(Optimizer& optimizer) = 0;

    // All parameters as one vector in the kind's fixed order.
    virtual std::vector<Scalar> get_parameters() const = 0;
    // Loads them back; throws std::invalid_argument, changing nothing, for a vector of another
    // length than the sized parameters.
    virtual void set_parameters(const std::vector<Scalar>& parameters) = 0;
    virtual std::vector<Scalar> get_derivatives() const = 0;

    virtual std::string layer_type() const = 0;
    virtual std::string activation_type() const = 0;
    // Inserts the layer's entries under its keys suffixed by `index`; present keys keep their
    // values.
    virtual void fill_meta_info(MetaInfo& map, int index) const = 0;

    // The cost of a forward pass of one observation: the values it holds (its outputs, the
    // terms before the activation and its working matrices; an index counts as two) and its
    // work (multiply-adds or values compared, and one step per output value). A stored network
    // is read only when its layers' sums stay within the network's budget.
    virtual std::int64_t prediction_values() const = 0;
    virtual std::int64_t prediction_work() const = 0;

protected:
    // Every array a layer's geometry sizes (per observation) holds at most this many values.
    static constexpr std::int64_t kLargestArray = std::int64_t{1} << 24;

private:
    const int _in_size;
    const int _out_size;
};

}  // namespace MiniDNN
