/*
 * Implements the dense layer as Eigen products over a batch stored one observation per column. The
 * constructor only checks sizes; init() allocates the weight, bias and derivative storage that the
 * other members use. forward() keeps Z, which backprop() turns in place into its derivative. From
 * that derivative backprop() takes batch-averaged weight and bias gradients and the derivative for
 * the previous layer, and update() hands the gradients to the optimizer.
 */
#include "engine/nn/FullyConnected.h"

#include "engine/nn/Identifiers.h"
#include "engine/nn/Optimizer.h"
#include "engine/nn/RandomFill.h"

#include <algorithm>
#include <stdexcept>

namespace MiniDNN {

namespace {

const char kFullyConnectedBadInput[] = "[class FullyConnected]: Input data have incorrect dimension";

}  // namespace

template <typename Activation>
FullyConnected<Activation>::FullyConnected(int in_size, int out_size) : Layer(in_size, out_size) {
    // Taken in 64 bits before the check; for example 784 x 10 = 7840 weights.
    const std::int64_t weights = std::int64_t{in_size} * out_size;
    if (in_size < 1 || out_size < 1 || in_size > kLargestArray || out_size > kLargestArray ||
        weights > kLargestArray) {
        throw std::invalid_argument("[class FullyConnected]: Invalid geometry");
    }
}

// Eigen's resize leaves new storage uninitialized, so the values are unspecified until a fill or
// set_parameters follows.
template <typename Activation>
void FullyConnected<Activation>::init() {
    _weight.resize(in_size(), out_size());
    _bias.resize(out_size());
    _weight_derivatives.resize(in_size(), out_size());
    _bias_derivatives.resize(out_size());
}

template <typename Activation>
void FullyConnected<Activation>::initGlorotUniform(RNG& rng) {
    init();
    internal::fill_glorot_uniform(_weight.data(), static_cast<std::size_t>(_weight.size()), in_size(), out_size(),
                                  rng);
    // Only the weights are random; the biases start at zero.
    _bias.setZero();
}

template <typename Activation>
void FullyConnected<Activation>::init(const Scalar& mu, const Scalar& sigma, RNG& rng) {
    init();
    internal::fill_normal(_weight.data(), static_cast<std::size_t>(_weight.size()), mu, sigma, rng);
    internal::fill_normal(_bias.data(), static_cast<std::size_t>(_bias.size()), mu, sigma, rng);
}

template <typename Activation>
void FullyConnected<Activation>::forward(const Matrix& prev_layer_data) {
    if (prev_layer_data.rows() != in_size()) {
        throw std::invalid_argument(kFullyConnectedBadInput);
    }
    _linear_term.resize(out_size(), prev_layer_data.cols());
    // W^T (out_size x in_size) times X (in_size x n) gives out_size x n; noalias skips a
    // temporary, since Z shares no storage with W or X.
    _linear_term.noalias() = _weight.transpose() * prev_layer_data;
    // Adds b to every column, once per observation.
    _linear_term.colwise() += _bias;
    Activation::activate(_linear_term, _layer_output);
}

template <typename Activation>
void FullyConnected<Activation>::backprop(const Matrix& prev_layer_data, const Matrix& next_layer_data) {
    const Eigen::Index n = prev_layer_data.cols();
    if (prev_layer_data.rows() != in_size() || next_layer_data.rows() != out_size() ||
        next_layer_data.cols() != n || _layer_output.cols() != n) {
        throw std::invalid_argument(kFullyConnectedBadInput);
    }
    // Overwrites Z with dL/dZ, so the forward() of this batch must come first.
    Activation::apply_jacobian(_linear_term, _layer_output, next_layer_data, _linear_term);
    const Scalar count = static_cast<Scalar>(n);
    // X (in_size x n) times dZ^T gives in_size x out_size, the shape of W; dividing by n makes it
    // the batch mean.
    _weight_derivatives.noalias() = prev_layer_data * _linear_term.transpose();
    _weight_derivatives /= count;
    // Sums each row over the batch, then takes the mean.
    _bias_derivatives.noalias() = _linear_term.rowwise().sum();
    _bias_derivatives /= count;
    _input_derivatives.resize(in_size(), n);
    // W times dZ gives in_size x n, one derivative column per observation for the previous layer.
    _input_derivatives.noalias() = _weight * _linear_term;
}

template <typename Activation>
void FullyConnected<Activation>::update(Optimizer& optimizer) {
    // The Maps follow the column-major storage, so their order matches get_parameters: W column by
    // column, then b.
    const Eigen::Map<const Vector> dw(_weight_derivatives.data(), _weight_derivatives.size());
    const Eigen::Map<const Vector> db(_bias_derivatives.data(), _bias_derivatives.size());
    Eigen::Map<Vector> w(_weight.data(), _weight.size());
    Eigen::Map<Vector> b(_bias.data(), _bias.size());
    optimizer.update(dw, w);
    optimizer.update(db, b);
}

template <typename Activation>
std::vector<Scalar> FullyConnected<Activation>::get_parameters() const {
    std::vector<Scalar> parameters(_weight.data(), _weight.data() + _weight.size());
    parameters.insert(parameters.end(), _bias.data(), _bias.data() + _bias.size());
    return parameters;
}

template <typename Activation>
void FullyConnected<Activation>::set_parameters(const std::vector<Scalar>& parameters) {
    // Needs init() first. For 784 x 10, the vector holds 7840 weights column by column, then 10
    // biases.
    if (parameters.size() != static_cast<std::size_t>(_weight.size() + _bias.size())) {
        throw std::invalid_argument("[class FullyConnected]: Parameter size does not match");
    }
    std::copy_n(parameters.begin(), _weight.size(), _weight.data());
    std::copy(parameters.begin() + _weight.size(), parameters.end(), _bias.data());
}

template <typename Activation>
std::vector<Scalar> FullyConnected<Activation>::get_derivatives() const {
    std::vector<Scalar> derivatives(_weight_derivatives.data(),
                                    _weight_derivatives.data() + _weight_derivatives.size());
    derivatives.insert(derivatives.end(), _bias_derivatives.data(),
                       _bias_derivatives.data() + _bias_derivatives.size());
    return derivatives;
}

template <typename Activation>
std::string FullyConnected<Activation>::activation_type() const {
    return Activation::name();
}

template <typename Activation>
void FullyConnected<Activation>::fill_meta_info(MetaInfo& map, int index) const {
    const std::string suffix = internal::to_string(index);
    // The keys carry the index suffix, matching the entries that create_layer reads back for layer
    // id 0.
    map.insert({"Layer" + suffix, internal::layer_id(layer_type())});
    map.insert({"Activation" + suffix, internal::activation_id(activation_type())});
    map.insert({"in_size" + suffix, in_size()});
    map.insert({"out_size" + suffix, out_size()});
}

// These match the extern declarations of the header, so other units link against these instances.
template class FullyConnected<Identity>;
template class FullyConnected<ReLU>;
template class FullyConnected<Sigmoid>;
template class FullyConnected<Softmax>;
template class FullyConnected<Tanh>;
template class FullyConnected<Mish>;

}  // namespace MiniDNN
