#pragma once

#include "engine/nn/ConvDims.h"
#include "engine/nn/Convolution.h"
#include "engine/nn/Identity.h"
#include "engine/nn/Layer.h"
#include "engine/nn/Mish.h"
#include "engine/nn/ReLU.h"
#include "engine/nn/Sigmoid.h"
#include "engine/nn/Softmax.h"
#include "engine/nn/Tanh.h"

namespace MiniDNN {

// The two-dimensional convolution layer: the valid cross-correlation of each observation's
// in_channels images (column-major, channel after channel) with a bank of filters, one bias per
// output channel, then the activation. Stride 1, no padding, so each output image is
// (in_height - window_height + 1) x (in_width - window_width + 1). Parameters in order: the
// filters in the layout of Convolution.h, then the biases.
//
// The six members are compiled once, in the source.
template <typename Activation>
class Convolutional : public Layer {
public:
    // Throws std::invalid_argument "[class Convolutional]: Invalid geometry" unless every count
    // is at least 1, the window fits in the image, and the input and output sizes, the filter
    // length and an observation's unrolled block (out_height x window_height x in_width) are
    // each at most 2^24.
    Convolutional(int in_width, int in_height, int in_channels, int out_channels, int window_width,
                  int window_height);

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

    std::string layer_type() const override { return "Convolutional"; }
    std::string activation_type() const override;
    // "Layer", "Activation", "in_channels", "out_channels", "in_height", "in_width",
    // "window_width", "window_height".
    void fill_meta_info(MetaInfo& map, int index) const override;

    // The unrolled input and the product, the linear term and the output; per output value,
    // in_channels x window multiply-adds, and the unrolling's copies.
    std::int64_t prediction_values() const override;
    std::int64_t prediction_work() const override;

private:
    explicit Convolutional(const internal::ConvDims& dims);

    const internal::ConvDims _dims;
    std::vector<Scalar> _filters;
    std::vector<Scalar> _filter_derivatives;
    std::vector<Scalar> _bias;
    std::vector<Scalar> _bias_derivatives;
    // Convolution plus bias of the last forward pass; after backprop, the derivative of the loss
    // by it.
    Matrix _linear_term;
    Matrix _layer_output;
    Matrix _input_derivatives;
    internal::ConvWorkspace _workspace;
};

extern template class Convolutional<Identity>;
extern template class Convolutional<ReLU>;
extern template class Convolutional<Sigmoid>;
extern template class Convolutional<Softmax>;
extern template class Convolutional<Tanh>;
extern template class Convolutional<Mish>;

}  // namespace MiniDNN
