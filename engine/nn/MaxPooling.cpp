/*
 * Implements the max-pooling layer. The public constructor checks the geometry before delegating
 * to the private one, which sets the base sizes. forward records, for each output value, the
 * offset of its block's maximum in the batch's flat data. backprop sends each output derivative
 * back to that offset. backprop therefore needs a forward pass of the same batch width before it,
 * and because the activation's Jacobian is written over the stored maxima, each backprop needs its
 * own forward pass.
 */
#include "engine/nn/MaxPooling.h"

#include "engine/nn/BlockMax.h"
#include "engine/nn/Identifiers.h"

#include <stdexcept>

namespace MiniDNN {

namespace {

const char kMaxPoolingBadInput[] = "[class MaxPooling]: Input data have incorrect dimension";

}  // namespace

template <typename Activation>
MaxPooling<Activation>::MaxPooling(int in_width, int in_height, int in_channels, int pooling_width,
                                   int pooling_height)
    : MaxPooling(checked(Geometry{in_width, in_height, in_channels, pooling_width, pooling_height})) {}

// Checked before the base class takes its sizes, so no division by a pooling size of 0 and no
// wrapped product is ever computed.
template <typename Activation>
typename MaxPooling<Activation>::Geometry MaxPooling<Activation>::checked(const Geometry& g) {
    // Example: a 4096 x 4096 image of 2 channels holds 2^25 values, over the 2^24 bound, so it is
    // refused; a 2 x 3 block over an image of height 2 is refused because it does not fit.
    if (g.in_width < 1 || g.in_height < 1 || g.in_channels < 1 || g.pooling_width < 1 || g.pooling_height < 1 ||
        g.pooling_width > g.in_width || g.pooling_height > g.in_height ||
        std::int64_t{g.in_width} * g.in_height * g.in_channels > kLargestArray) {
        throw std::invalid_argument("[class MaxPooling]: Invalid geometry");
    }
    return g;
}

// Example: a 5 x 5 image with 2 x 2 blocks gives 2 x 2 outputs per channel, so row 4 and column 4
// are never read; after checked, every product here fits in an int.
template <typename Activation>
MaxPooling<Activation>::MaxPooling(const Geometry& g)
    : Layer(g.in_width * g.in_height * g.in_channels,
            (g.in_width / g.pooling_width) * (g.in_height / g.pooling_height) * g.in_channels),
      _in_height(g.in_height),
      _in_width(g.in_width),
      _in_channels(g.in_channels),
      _pooling_height(g.pooling_height),
      _pooling_width(g.pooling_width),
      _out_height(g.in_height / g.pooling_height),
      _out_width(g.in_width / g.pooling_width) {}

template <typename Activation>
void MaxPooling<Activation>::forward(const Matrix& prev_layer_data) {
    if (prev_layer_data.rows() != in_size()) {
        throw std::invalid_argument(kMaxPoolingBadInput);
    }
    const Eigen::Index n = prev_layer_data.cols();
    if (readsEachValueAlone()) {
        // Every block is one value: the maxima are the input itself, with nothing to search or
        // to remember for the derivatives.
        _max_offsets.resize(0, n);
        _pooled = prev_layer_data;
        Activation::activate(_pooled, _layer_output);
        return;
    }
    _max_offsets.resize(out_size(), n);
    _pooled.resize(out_size(), n);

    // Block starts, channel image after channel image of the whole batch.
    const std::int64_t image = std::int64_t{_in_height} * _in_width;
    const std::int64_t values = prev_layer_data.size();
    std::int64_t* offset = _max_offsets.data();
    // Each observation is in_channels images back to back, so the batch is n x in_channels images
    // of `image` values. Within an image, i runs fastest, matching the column-major order of the
    // outputs in _pooled. Example: height 4, 2 x 2 blocks: block (i 1, j 1) starts at 1*2*4 + 1*2
    // = 10.
    for (std::int64_t start = 0; start < values; start += image) {
        for (int j = 0; j < _out_width; ++j) {
            for (int i = 0; i < _out_height; ++i) {
                *offset++ = start + std::int64_t{j} * _pooling_width * _in_height + std::int64_t{i} * _pooling_height;
            }
        }
    }

    const Scalar* input = prev_layer_data.data();
    Scalar* pooled = _pooled.data();
    for (Eigen::Index e = 0; e < _max_offsets.size(); ++e) {
        // local comes back as the maximum's offset from the block start, and adding it makes the
        // stored offset point at the maximum itself.
        int local = 0;
        pooled[e] = internal::find_block_max(input + _max_offsets.data()[e], _pooling_height, _pooling_width,
                                             _in_height, local);
        _max_offsets.data()[e] += local;
    }
    Activation::activate(_pooled, _layer_output);
}

template <typename Activation>
void MaxPooling<Activation>::backprop(const Matrix& prev_layer_data, const Matrix& next_layer_data) {
    const Eigen::Index n = prev_layer_data.cols();
    // The stored offsets index the batch of the last forward pass: another batch size would
    // send the derivatives outside the input.
    if (prev_layer_data.rows() != in_size() || next_layer_data.rows() != out_size() ||
        next_layer_data.cols() != n || _max_offsets.cols() != n) {
        throw std::invalid_argument(kMaxPoolingBadInput);
    }
    // From here on, _pooled holds the derivatives by the maxima, no longer the maxima.
    Activation::apply_jacobian(_pooled, _layer_output, next_layer_data, _pooled);
    if (readsEachValueAlone()) {
        _input_derivatives = _pooled;
        return;
    }
    // Inputs that were not a block's maximum, and rows or columns outside whole blocks, keep the
    // derivative 0.
    _input_derivatives.setZero(in_size(), n);
    for (Eigen::Index e = 0; e < _max_offsets.size(); ++e) {
        _input_derivatives.data()[_max_offsets.data()[e]] += _pooled.data()[e];
    }
}

template <typename Activation>
std::string MaxPooling<Activation>::activation_type() const {
    return Activation::name();
}

template <typename Activation>
void MaxPooling<Activation>::fill_meta_info(MetaInfo& map, int index) const {
    // Output sizes are not stored: they follow from the five counts.
    const std::string suffix = internal::to_string(index);
    map.insert({"Layer" + suffix, internal::layer_id(layer_type())});
    map.insert({"Activation" + suffix, internal::activation_id(activation_type())});
    map.insert({"in_width" + suffix, _in_width});
    map.insert({"in_height" + suffix, _in_height});
    map.insert({"in_channels" + suffix, _in_channels});
    map.insert({"pooling_width" + suffix, _pooling_width});
    map.insert({"pooling_height" + suffix, _pooling_height});
}

// These match the extern declarations in the header; an added activation needs a line in both
// places.
template class MaxPooling<Identity>;
template class MaxPooling<ReLU>;
template class MaxPooling<Sigmoid>;
template class MaxPooling<Softmax>;
template class MaxPooling<Tanh>;
template class MaxPooling<Mish>;

}  // namespace MiniDNN
