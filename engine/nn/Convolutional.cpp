/*
 * Builds the convolution layer on the kernels of Convolution.h. The public constructor checks the
 * geometry before the Layer base is sized, and init() sizes the flat filter and bias vectors.
 * forward() keeps the linear term, and backprop() overwrites that term in place with its
 * derivative, so a backprop() needs the forward() of the same batch before it. backprop() writes
 * each of its three gradients as another valid or full convolution over rearranged dimensions. All
 * three convolution calls share one `_workspace`.
 */
#include "engine/nn/Convolutional.h"

#include "engine/nn/Identifiers.h"
#include "engine/nn/Optimizer.h"
#include "engine/nn/RandomFill.h"

#include <algorithm>
#include <stdexcept>

namespace MiniDNN {

namespace {

// Shared by forward() and backprop() for any batch whose row or column counts do not match the
// layer.
const char kConvolutionalBadInput[] = "[class Convolutional]: Input data have incorrect dimension";

// The geometry, once its counts and sizes (taken in 64 bits, so a hostile geometry cannot
// wrap) are within the layer's limits.
internal::ConvDims checkedConvolution(int in_width, int in_height, int in_channels, int out_channels,
                                      int window_width, int window_height, std::int64_t largest) {
    // The window must fit so that out_height and out_width below are at least 1; for example a
    // 28x28 input with a 5x5 window gives a 24x24 output.
    bool valid = in_width >= 1 && in_height >= 1 && in_channels >= 1 && out_channels >= 1 && window_width >= 1 &&
                 window_height >= 1 && window_width <= in_width && window_height <= in_height;
    if (valid) {
        const std::int64_t out_height = std::int64_t{in_height} - window_height + 1;
        const std::int64_t out_width = std::int64_t{in_width} - window_width + 1;
        const std::int64_t in_size = std::int64_t{in_width} * in_height * in_channels;
        const std::int64_t out_size = out_width * out_height * out_channels;
        const std::int64_t filters = std::int64_t{in_channels} * out_channels * window_width * window_height;
        // One observation's unrolled block, counted once and not per channel: 24 x 5 x 28 = 3360
        // for the example above.
        const std::int64_t unrolled = out_height * window_height * in_width;
        valid = in_size <= largest && out_size <= largest && filters <= largest && unrolled <= largest;
    }
    if (!valid) {
        throw std::invalid_argument("[class Convolutional]: Invalid geometry");
    }
    // ConvDims takes channels first, then heights before widths, which is not the width-first
    // order of the public constructor.
    return internal::ConvDims(in_channels, out_channels, in_height, in_width, window_height, window_width);
}

}  // namespace

// Delegating lets the check run before the Layer base takes its sizes from the checked dims.
template <typename Activation>
Convolutional<Activation>::Convolutional(int in_width, int in_height, int in_channels, int out_channels,
                                         int window_width, int window_height)
    : Convolutional(checkedConvolution(in_width, in_height, in_channels, out_channels, window_width, window_height,
                                       kLargestArray)) {}

template <typename Activation>
Convolutional<Activation>::Convolutional(const internal::ConvDims& dims)
    : Layer(dims.in_width * dims.in_height * dims.in_channels, dims.out_width * dims.out_height * dims.out_channels),
      _dims(dims) {}

// std::vector::resize keeps existing values and zero-fills new ones, so calling this again on the
// same geometry changes nothing.
template <typename Activation>
void Convolutional<Activation>::init() {
    const std::size_t filters = static_cast<std::size_t>(_dims.in_channels) * _dims.out_channels *
                                _dims.window_height * _dims.window_width;
    _filters.resize(filters);
    _filter_derivatives.resize(filters);
    _bias.resize(static_cast<std::size_t>(_dims.out_channels));
    _bias_derivatives.resize(static_cast<std::size_t>(_dims.out_channels));
}

template <typename Activation>
void Convolutional<Activation>::initGlorotUniform(RNG& rng) {
    init();
    internal::fill_glorot_uniform(_filters.data(), _filters.size(), in_size(), out_size(), rng);
    std::fill(_bias.begin(), _bias.end(), Scalar(0));
}

// The biases are drawn from the same normal distribution as the filters.
template <typename Activation>
void Convolutional<Activation>::init(const Scalar& mu, const Scalar& sigma, RNG& rng) {
    init();
    internal::fill_normal(_filters.data(), _filters.size(), mu, sigma, rng);
    internal::fill_normal(_bias.data(), _bias.size(), mu, sigma, rng);
}

// One observation per column. With an empty batch, the convolution and bias are skipped, but the
// activation still runs on the empty linear term.
template <typename Activation>
void Convolutional<Activation>::forward(const Matrix& prev_layer_data) {
    if (prev_layer_data.rows() != in_size()) {
        throw std::invalid_argument(kConvolutionalBadInput);
    }
    const Eigen::Index n = prev_layer_data.cols();
    _linear_term.resize(out_size(), n);
    if (n > 0) {
        internal::convolve_valid(_dims, prev_layer_data.data(), true, static_cast<int>(n), _filters.data(),
                                 _linear_term.data(), _workspace);
        // Rows per output channel. For a 24x24 output, channel o holds rows o x 576 up to o x 576
        // + 575 of every column.
        const Eigen::Index channel = Eigen::Index{_dims.out_height} * _dims.out_width;
        for (int o = 0; o < _dims.out_channels; ++o) {
            _linear_term.middleRows(o * channel, channel).array() += _bias[static_cast<std::size_t>(o)];
        }
    }
    Activation::activate(_linear_term, _layer_output);
}

template <typename Activation>
void Convolutional<Activation>::backprop(const Matrix& prev_layer_data, const Matrix& next_layer_data) {
    const Eigen::Index n = prev_layer_data.cols();
    if (prev_layer_data.rows() != in_size() || next_layer_data.rows() != out_size() ||
        next_layer_data.cols() != n || _layer_output.cols() != n) {
        throw std::invalid_argument(kConvolutionalBadInput);
    }
    // From here on `_linear_term` holds the derivative of the loss by the linear term, so a second
    // backprop() without a new forward() starts from the wrong values.
    Activation::apply_jacobian(_linear_term, _layer_output, next_layer_data, _linear_term);
    const int batch = static_cast<int>(n);
    const Scalar count = static_cast<Scalar>(n);

    // Filter derivatives: the valid correlation of the input with the derivatives, the roles of
    // channels and observations swapped, so the sum over the batch runs in the channel loop.
    const internal::ConvDims filter_dims(batch, _dims.out_channels, _dims.in_height, _dims.in_width,
                                         _dims.out_height, _dims.out_width);
    // Each observation acts as an input channel and each layer input channel as one of the images.
    // The derivatives act as the filters, with an out_height x out_width window. The result is
    // then in - out + 1 = window_height x window_width per block, and block i x out_channels + o
    // lands exactly where the layer's filter layout expects it, summed over the batch.
    internal::convolve_valid(filter_dims, prev_layer_data.data(), false, _dims.in_channels, _linear_term.data(),
                             _filter_derivatives.data(), _workspace);
    // Turns the batch sum into the batch mean.
    for (Scalar& derivative : _filter_derivatives) {
        derivative /= count;
    }

    const Eigen::Index channel = Eigen::Index{_dims.out_height} * _dims.out_width;
    for (int o = 0; o < _dims.out_channels; ++o) {
        // Each bias feeds every position of its channel, so its derivative is the mean over the
        // batch of that channel's summed derivatives.
        _bias_derivatives[static_cast<std::size_t>(o)] = _linear_term.middleRows(o * channel, channel).sum() / count;
    }

    // Input derivatives: the full convolution of the derivatives with the filters.
    _input_derivatives.resize(in_size(), n);
    // Input and output swap roles: the full convolution of out_height x out_width images with the
    // window gives back in_height x in_width. Block J = i x out_channels + o then connects
    // derivative channel o to input channel i, matching the stored filters without reordering.
    const internal::ConvDims input_dims(_dims.out_channels, _dims.in_channels, _dims.out_height, _dims.out_width,
                                        _dims.window_height, _dims.window_width);
    internal::convolve_full(input_dims, _linear_term.data(), batch, _filters.data(), _input_derivatives.data(),
                            _workspace);
}

template <typename Activation>
void Convolutional<Activation>::update(Optimizer& optimizer) {
    // The Maps view the vectors in place, so the optimizer writes straight into `_filters` and
    // `_bias`; filters and biases go in separate calls.
    const auto size = [](const std::vector<Scalar>& values) { return static_cast<Eigen::Index>(values.size()); };
    const Eigen::Map<const Vector> dw(_filter_derivatives.data(), size(_filter_derivatives));
    const Eigen::Map<const Vector> db(_bias_derivatives.data(), size(_bias_derivatives));
    Eigen::Map<Vector> w(_filters.data(), size(_filters));
    Eigen::Map<Vector> b(_bias.data(), size(_bias));
    optimizer.update(dw, w);
    optimizer.update(db, b);
}

template <typename Activation>
std::vector<Scalar> Convolutional<Activation>::get_parameters() const {
    std::vector<Scalar> parameters(_filters);
    parameters.insert(parameters.end(), _bias.begin(), _bias.end());
    return parameters;
}

// Needs init() first so that the sizes match. For 3 input channels, 8 output channels and a 5x5
// window, that is 600 filter values followed by 8 biases.
template <typename Activation>
void Convolutional<Activation>::set_parameters(const std::vector<Scalar>& parameters) {
    if (parameters.size() != _filters.size() + _bias.size()) {
        throw std::invalid_argument("[class Convolutional]: Parameter size does not match");
    }
    const auto split = parameters.begin() + static_cast<std::ptrdiff_t>(_filters.size());
    std::copy(parameters.begin(), split, _filters.begin());
    std::copy(split, parameters.end(), _bias.begin());
}

template <typename Activation>
std::vector<Scalar> Convolutional<Activation>::get_derivatives() const {
    std::vector<Scalar> derivatives(_filter_derivatives);
    derivatives.insert(derivatives.end(), _bias_derivatives.begin(), _bias_derivatives.end());
    return derivatives;
}

template <typename Activation>
std::string Convolutional<Activation>::activation_type() const {
    return Activation::name();
}

template <typename Activation>
void Convolutional<Activation>::fill_meta_info(MetaInfo& map, int index) const {
    const std::string suffix = internal::to_string(index);
    map.insert({"Layer" + suffix, internal::layer_id(layer_type())});
    map.insert({"Activation" + suffix, internal::activation_id(activation_type())});
    map.insert({"in_channels" + suffix, _dims.in_channels});
    map.insert({"out_channels" + suffix, _dims.out_channels});
    map.insert({"in_height" + suffix, _dims.in_height});
    map.insert({"in_width" + suffix, _dims.in_width});
    map.insert({"window_width" + suffix, _dims.window_width});
    map.insert({"window_height" + suffix, _dims.window_height});
}

template <typename Activation>
std::int64_t Convolutional<Activation>::prediction_values() const {
    const std::int64_t unrolled = std::int64_t{_dims.out_height} * _dims.window_height * _dims.in_width;
    // For a 28x28x1 input, 8 output channels and a 5x5 window: 3360 + 3 x 4608 = 17184.
    return unrolled + 3 * std::int64_t{out_size()};
}

template <typename Activation>
std::int64_t Convolutional<Activation>::prediction_work() const {
    const std::int64_t unrolled = std::int64_t{_dims.out_height} * _dims.window_height * _dims.in_width;
    const std::int64_t window = std::int64_t{_dims.window_height} * _dims.window_width;
    // Same example: 4608 x (1 x 25 + 1) + 3360 x 1 = 123168.
    return std::int64_t{out_size()} * (std::int64_t{_dims.in_channels} * window + 1) + unrolled * _dims.in_channels;
}

// These match the extern declarations of the header, so other units link against these instances.
template class Convolutional<Identity>;
template class Convolutional<ReLU>;
template class Convolutional<Sigmoid>;
template class Convolutional<Softmax>;
template class Convolutional<Tanh>;
template class Convolutional<Mish>;

}  // namespace MiniDNN
