#pragma once

#include "engine/nn/Identity.h"
#include "engine/nn/Layer.h"
#include "engine/nn/Mish.h"
#include "engine/nn/ReLU.h"
#include "engine/nn/Sigmoid.h"
#include "engine/nn/Softmax.h"
#include "engine/nn/Tanh.h"

#include <cstdint>

namespace MiniDNN {

// The max-pooling layer: each channel image (column-major, channel after channel) is cut into
// non-overlapping blocks of pooling_height x pooling_width from its top-left corner, each block
// is replaced by its largest value (the first one in column order), and the activation follows.
// The output has (in_height / pooling_height) x (in_width / pooling_width) pixels per channel,
// rounded down: rows and columns that fill no whole block are never read. No parameters.
//
// The six members are compiled once, in the source.
template <typename Activation>
class MaxPooling : public Layer {
public:
    // Throws std::invalid_argument "[class MaxPooling]: Invalid geometry" unless every count is
    // at least 1, the block fits in the image and the input size is at most 2^24.
    MaxPooling(int in_width, int in_height, int in_channels, int pooling_width, int pooling_height);

    void initGlorotUniform(RNG&) override {}
    void init(const Scalar&, const Scalar&, RNG&) override {}
    void init() override {}

    void forward(const Matrix& prev_layer_data) override;
    const Matrix& output() const override { return _layer_output; }

    void backprop(const Matrix& prev_layer_data, const Matrix& next_layer_data) override;
    const Matrix& backprop_data() const override { return _input_derivatives; }
    void update(Optimizer&) override {}

    std::vector<Scalar> get_parameters() const override { return {}; }
    // Nothing to load: any vector is taken and changes nothing.
    void set_parameters(const std::vector<Scalar>&) override {}
    std::vector<Scalar> get_derivatives() const override { return {}; }

    std::string layer_type() const override { return "MaxPooling"; }
    std::string activation_type() const override;
    // "Layer", "Activation", "in_width", "in_height", "in_channels", "pooling_width",
    // "pooling_height".
    void fill_meta_info(MetaInfo& map, int index) const override;

    // The maxima, their offsets (none for blocks of one value) and the output; the values of
    // every block compared.
    std::int64_t prediction_values() const override {
        return (readsEachValueAlone() ? 2 : 4) * std::int64_t{out_size()};
    }
    std::int64_t prediction_work() const override {
        return std::int64_t{out_size()} * (std::int64_t{_pooling_width} * _pooling_height + 1);
    }

private:
    struct Geometry {
        int in_width;
        int in_height;
        int in_channels;
        int pooling_width;
        int pooling_height;
    };
    // The geometry, once it is within the limits; throws otherwise.
    static Geometry checked(const Geometry& geometry);
    explicit MaxPooling(const Geometry& geometry);
    // Blocks of 1 x 1: each output is its input value.
    bool readsEachValueAlone() const { return _pooling_height == 1 && _pooling_width == 1; }

    const int _in_height;
    const int _in_width;
    const int _in_channels;
    const int _pooling_height;
    const int _pooling_width;
    const int _out_height;
    const int _out_width;
    // For each output value, the offset of its block's maximum in the values of the whole input
    // batch of the last forward pass (so offsets of observation k start at k x in_size).
    Eigen::Matrix<std::int64_t, Eigen::Dynamic, Eigen::Dynamic> _max_offsets;
    // The block maxima before the activation; after backprop, the derivative of the loss by them.
    Matrix _pooled;
    Matrix _layer_output;
    Matrix _input_derivatives;
};

extern template class MaxPooling<Identity>;
extern template class MaxPooling<ReLU>;
extern template class MaxPooling<Sigmoid>;
extern template class MaxPooling<Softmax>;
extern template class MaxPooling<Tanh>;
extern template class MaxPooling<Mish>;

}  // namespace MiniDNN
