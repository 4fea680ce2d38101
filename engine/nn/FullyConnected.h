#pragma once

#include "engine/nn/Identity.h"
#include "engine/nn/Layer.h"
#include "engine/nn/Mish.h"
#include "engine/nn/ReLU.h"
#include "engine/nn/Sigmoid.h"
#include "engine/nn/Softmax.h"
#include "engine/nn/Tanh.h"

namespace MiniDNN {

// The dense layer: Z = W^T X + b, then the activation. W is in_size x out_size (column j holds
// the weights of output unit j), b has out_size values. Parameters in order: W column by
// column, then b.
//
// The six members (one per activation of the library) are compiled once, in the source.
template <typename Activation>
class FullyConnected : public Layer {
public:
    // Throws std::invalid_argument "[class FullyConnected]: Invalid geometry" unless both sizes
    // are at least 1 and the sizes and the weight count are at most 2^24. The parameters start
    // empty: init() sizes them.
    FullyConnected(int in_size, int out_size);

    void initGlorotUniform(RNG& rng) override;
    void init(const Scalar& mu, const Scalar& sigma, RNG& rng) override;
    void init() override;

    void forward(const Matrix& prev_layer_data) override;
    const Matrix& output() const override { return _layer_output; }

    void backprop(const Matrix& prev_layer_data, const Matrix& next_layer_data) override;
    const Matrix& backprop_data() const override { return _input_derivatives; }
    void update(Optimizer& optimizer) override;

    std::vector<Scalar> get_parameters() const override;
    void set_parameters(const std::vector<Scalar>& parameters) override;
    std::vector<Scalar> get_derivatives() const override;

    std::string layer_type() const override { return "FullyConnected"; }
    std::string activation_type() const override;
    // "Layer", "Activation", "in_size", "out_size".
    void fill_meta_info(MetaInfo& map, int index) const override;

    // Z and the output; in_size x out_size multiply-adds.
    std::int64_t prediction_values() const override { return 2 * std::int64_t{out_size()}; }
    std::int64_t prediction_work() const override { return (std::int64_t{in_size()} + 1) * out_size(); }

private:
    Matrix _weight;
    Vector _bias;
    Matrix _weight_derivatives;
    Vector _bias_derivatives;
    // Z of the last forward pass; after backprop, the derivative of the loss by Z.
    Matrix _linear_term;
    Matrix _layer_output;
    Matrix _input_derivatives;
};

extern template class FullyConnected<Identity>;
extern template class FullyConnected<ReLU>;
extern template class FullyConnected<Sigmoid>;
extern template class FullyConnected<Softmax>;
extern template class FullyConnected<Tanh>;
extern template class FullyConnected<Mish>;

}  // namespace MiniDNN
