#include "engine/inference/XnnpackRunner.h"

#include "engine/inference/TfliteModel.h"
#include "engine/inference/TfliteSchema_generated.h"

#include <pthreadpool.h>
#include <xnnpack.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <set>
#include <utility>

namespace keldra {

namespace {

constexpr std::size_t kSpareFloats = (XNN_EXTRA_BYTES + sizeof(float) - 1) / sizeof(float);
// What one graph may ask for in multiply-adds (or other element operations) per run: a few
// bytes of model can describe any amount, and this is far above what a network made for a
// phone needs and keeps a run within seconds. Like the memory the runner holds, it is counted
// from the graph before anything is allocated.
constexpr std::int64_t kMaxWork = std::int64_t(1) << 34;
constexpr std::int64_t kMaxHeldFloats = XnnpackRunner::kMaxHeldFloats;
// A pointer the library keeps counts as this many floats.
constexpr std::int64_t kFloatsPerPointer = sizeof(void*) / sizeof(float);
// The library packs weights in tiles of at most this many output channels, each output with
// its bias.
constexpr std::int64_t kPackedOutputTile = 16;
constexpr float kInfinity = std::numeric_limits<float>::infinity();

using Dims = std::vector<std::int64_t>;
using Op = TfliteModel::Operator;

// The clamp of a fused activation, false for one the library has no clamp for.
bool activationRange(tflite::ActivationFunctionType activation, float& low, float& high) {
    switch (activation) {
    case tflite::ActivationFunctionType::NONE:
        low = -kInfinity;
        high = kInfinity;
        return true;
    case tflite::ActivationFunctionType::RELU:
        low = 0.0f;
        high = kInfinity;
        return true;
    case tflite::ActivationFunctionType::RELU_N1_TO_1:
        low = -1.0f;
        high = 1.0f;
        return true;
    case tflite::ActivationFunctionType::RELU6:
        low = 0.0f;
        high = 6.0f;
        return true;
    default:
        return false;
    }
}

// One spatial axis of a windowed operator: the implicit padding on either side and the output
// extent, as the format defines them for SAME and VALID padding.
struct Axis {
    std::uint32_t before = 0;
    std::uint32_t after = 0;
    std::int64_t extent = 0;
};

bool windowAxis(tflite::Padding padding, std::int64_t in, std::int64_t kernel, std::int64_t stride,
                std::int64_t dilation, Axis& axis) {
    if (kernel < 1 || stride < 1 || dilation < 1) {
        return false;
    }
    // A window more than twice as wide as its input covers all of it from every position: no
    // network needs one, and the library's set-up grows with the window.
    const std::int64_t effective = (kernel - 1) * dilation + 1;
    if (effective > 2 * in + 1) {
        return false;
    }
    if (padding == tflite::Padding::SAME) {
        axis.extent = (in + stride - 1) / stride;
    } else if (padding == tflite::Padding::VALID && in >= effective) {
        axis.extent = (in - effective) / stride + 1;
    } else {
        return false;
    }
    const std::int64_t total = std::max<std::int64_t>((axis.extent - 1) * stride + effective - in, 0);
    axis.before = static_cast<std::uint32_t>(total / 2);
    axis.after = static_cast<std::uint32_t>(total - total / 2);
    return true;
}

// What CONV_2D and DEPTHWISE_CONV_2D options share.
struct ConvolutionOptions {
    tflite::Padding padding;
    std::int64_t strideW;
    std::int64_t strideH;
    std::int64_t dilationW;
    std::int64_t dilationH;
    tflite::ActivationFunctionType activation;
};

template <typename Options>
ConvolutionOptions convolutionOptionsOf(const Options& options) {
    return {options.padding(),           options.stride_w(),          options.stride_h(),
            options.dilation_w_factor(), options.dilation_h_factor(), options.fused_activation_function()};
}

// Right-aligned broadcasting of two shapes: each pair of dimensions equal, or one of them 1.
bool broadcastShape(const Dims& a, const Dims& b, Dims& out) {
    const std::size_t rank = std::max(a.size(), b.size());
    out.assign(rank, 1);
    for (std::size_t i = 0; i < rank; ++i) {
        const std::int64_t da = i < rank - a.size() ? 1 : a[i - (rank - a.size())];
        const std::int64_t db = i < rank - b.size() ? 1 : b[i - (rank - b.size())];
        if (da != db && da != 1 && db != 1) {
            return false;
        }
        out[i] = std::max(da, db);
    }
    return true;
}

std::int64_t product(const Dims& dims) {
    std::int64_t count = 1;
    for (std::int64_t d : dims) {
        count *= d;
    }
    return count;
}

// Builds the library's subgraph from the model's primary graph, one operator at a time in
// stored order, checking each against the format's definition before the library sees it.
class GraphMapper {
public:
    GraphMapper(const TfliteModel& model, xnn_subgraph_t subgraph, std::vector<std::vector<float>>& constants)
        : _model(model),
          _subgraph(subgraph),
          _constants(constants),
          _values(model.tensors().size(), XNN_INVALID_VALUE_ID),
          _copies(model.tensors().size(), XNN_INVALID_VALUE_ID),
          _external(model.tensors().size(), XNN_INVALID_VALUE_ID) {}

    // Graph inputs take external ids 0 .. n - 1, outputs n .. n + m - 1: float tensors the
    // graph does not hold as constants, each listed once, none both an input and an output.
    bool defineGraphTensors() {
        const std::vector<std::int32_t>& inputs = _model.inputs();
        const std::vector<std::int32_t>& outputs = _model.outputs();
        if (inputs.empty() || outputs.empty()) {
            return false;
        }
        std::uint32_t next = 0;
        for (const std::vector<std::int32_t>* list : {&inputs, &outputs}) {
            for (std::int32_t index : *list) {
                const TfliteModel::Tensor& tensor = _model.tensors()[index];
                if (tensor.desc.type != TensorDesc::kFloat32 || tensor.data != nullptr ||
                    _external[index] != XNN_INVALID_VALUE_ID) {
                    return false;
                }
                _external[index] = next++;
            }
        }
        for (std::int32_t index : inputs) {
            const auto count = static_cast<std::int64_t>(_model.tensors()[index].desc.elementCount());
            if (!hold(count + static_cast<std::int64_t>(kSpareFloats)) ||
                !define(index, nullptr, XNN_VALUE_FLAG_EXTERNAL_INPUT, _values[index])) {
                return false;
            }
        }
        return true;
    }

    bool map(const Op& op) {
        using Code = tflite::BuiltinOperator;
        switch (static_cast<Code>(op.code)) {
        case Code::CONV_2D:
            return mapConvolution(op, false);
        case Code::DEPTHWISE_CONV_2D:
            return mapConvolution(op, true);
        case Code::FULLY_CONNECTED:
            return mapFullyConnected(op);
        case Code::AVERAGE_POOL_2D:
        case Code::MAX_POOL_2D:
            return mapPooling(op, static_cast<Code>(op.code) == Code::MAX_POOL_2D);
        case Code::MEAN:
            return mapMean(op);
        case Code::ADD:
        case Code::MUL:
            return mapBinary(op, static_cast<Code>(op.code) == Code::MUL);
        case Code::RESHAPE:
            return mapReshape(op);
        case Code::PAD:
            return mapPad(op);
        case Code::RESIZE_BILINEAR:
            return mapResize(op);
        case Code::LOGISTIC:
        case Code::RELU:
        case Code::RELU6:
            return mapUnary(op, static_cast<Code>(op.code));
        default:
            return false;
        }
    }

    // Every graph output was computed by an operator.
    bool outputsComputed() const {
        for (std::int32_t index : _model.outputs()) {
            if (_values[index] == XNN_INVALID_VALUE_ID) {
                return false;
            }
        }
        return true;
    }

private:
    const TfliteModel::Tensor& tensor(std::int32_t index) const { return _model.tensors()[index]; }

    static Dims dimsOf(const TfliteModel::Tensor& tensor) {
        return Dims(tensor.desc.dims.begin(), tensor.desc.dims.end());
    }

    static bool arity(const Op& op, std::size_t minInputs, std::size_t maxInputs) {
        return op.inputs.size() >= minInputs && op.inputs.size() <= maxInputs && op.outputs.size() == 1;
    }

    // Input `slot` when the operator has it and did not leave it out, else -1.
    static std::int32_t optionalInput(const Op& op, std::size_t slot) {
        return slot < op.inputs.size() ? op.inputs[slot] : -1;
    }

    bool define(std::int32_t index, const void* data, std::uint32_t flags, std::uint32_t& id) {
        const TfliteModel::Tensor& t = tensor(index);
        std::array<std::size_t, XNN_MAX_TENSOR_DIMS> dims{};
        if (t.desc.dims.size() > dims.size()) {
            return false;
        }
        std::copy(t.desc.dims.begin(), t.desc.dims.end(), dims.begin());
        return xnn_define_tensor_value(_subgraph, xnn_datatype_fp32, t.desc.dims.size(), dims.data(), data,
                                       _external[index], flags, &id) == xnn_status_success;
    }

    // A float tensor that flows into an operator as data: a graph input, the output of an
    // earlier operator, or a constant. A constant is read from a copy of its own, made once
    // with spare floats, even where it also serves as weights in place: the library may read
    // past the end of data it streams, and the model's bytes may end right after it.
    bool dataInput(std::int32_t index, std::uint32_t& id, Dims& dims) {
        if (index < 0 || tensor(index).desc.type != TensorDesc::kFloat32) {
            return false;
        }
        const TfliteModel::Tensor& t = tensor(index);
        if (t.data != nullptr) {
            if (_copies[index] == XNN_INVALID_VALUE_ID) {
                const std::size_t count = t.desc.elementCount();
                if (!hold(static_cast<std::int64_t>(count + kSpareFloats))) {
                    return false;
                }
                std::vector<float>& copy = _constants.emplace_back(count + kSpareFloats, 0.0f);
                std::memcpy(copy.data(), t.data, count * sizeof(float));
                if (!define(index, copy.data(), 0, _copies[index])) {
                    return false;
                }
            }
            id = _copies[index];
        } else if (_values[index] != XNN_INVALID_VALUE_ID) {
            id = _values[index];
        } else {
            return false;
        }
        dims = dimsOf(t);
        return true;
    }

    // A float constant the library packs when the runtime is made (weights, biases).
    bool weights(std::int32_t index, std::size_t rank, std::uint32_t& id, Dims& dims) {
        if (index < 0) {
            return false;
        }
        const TfliteModel::Tensor& t = tensor(index);
        if (t.desc.type != TensorDesc::kFloat32 || t.data == nullptr || t.desc.dims.size() != rank) {
            return false;
        }
        if (_values[index] == XNN_INVALID_VALUE_ID && !define(index, t.data, 0, _values[index])) {
            return false;
        }
        id = _values[index];
        dims = dimsOf(t);
        return true;
    }

    // An optional bias: left out (no value), or a constant of `channels` floats.
    bool bias(const Op& op, std::size_t slot, std::int64_t channels, std::uint32_t& id) {
        id = XNN_INVALID_VALUE_ID;
        const std::int32_t index = optionalInput(op, slot);
        if (index < 0) {
            return true;
        }
        Dims dims;
        return weights(index, 1, id, dims) && dims[0] == channels;
    }

    // A 32-bit integer constant argument (shape, paddings, axes, sizes).
    bool integers(std::int32_t index, std::vector<std::int32_t>& values) const {
        if (index < 0 || tensor(index).desc.type != TensorDesc::kInt32 || tensor(index).data == nullptr) {
            return false;
        }
        values.resize(tensor(index).desc.elementCount());
        std::memcpy(values.data(), tensor(index).data, values.size() * sizeof(std::int32_t));
        return true;
    }

    // Counts `floats` more that the runner will hold against the memory budget.
    bool hold(std::int64_t floats) {
        if (floats > kMaxHeldFloats - _heldFloats) {
            return false;
        }
        _heldFloats += floats;
        return true;
    }

    // Counts a computed tensor of `elements` values, each costing `work` element operations,
    // against the graph's budgets.
    bool spend(std::int64_t elements, std::int64_t work) {
        if (work > (kMaxWork - _work) / elements || !hold(elements)) {
            return false;
        }
        _work += elements * work;
        return true;
    }

    // Counts the weights of an operator with `outputs` output channels of `perOutput` weights
    // each, as the library packs them with their biases.
    bool packedWeights(std::int64_t outputs, std::int64_t perOutput) {
        const std::int64_t tiles = (outputs + kPackedOutputTile - 1) / kPackedOutputTile;
        return hold(tiles * kPackedOutputTile * (perOutput + 1));
    }

    // Counts the pointers a windowed operator keeps, `perPixel` for each pixel of its output
    // [batch, height, width, ...].
    bool pointerBuffer(const Dims& out, std::int64_t perPixel) {
        return hold(out[0] * out[1] * out[2] * perPixel * kFloatsPerPointer);
    }

    // The operator's output: a float tensor not yet computed, not a constant nor a graph input,
    // whose stored dimensions are exactly those the operator computes, each element of which
    // costs `work` element operations.
    bool output(const Op& op, const Dims& expected, std::int64_t work, std::uint32_t& id) {
        const std::int32_t index = op.outputs[0];
        const TfliteModel::Tensor& t = tensor(index);
        if (t.desc.type != TensorDesc::kFloat32 || t.data != nullptr || _values[index] != XNN_INVALID_VALUE_ID ||
            dimsOf(t) != expected || !spend(product(expected), work)) {
            return false;
        }
        const bool graphOutput = _external[index] != XNN_INVALID_VALUE_ID;
        if ((graphOutput && !hold(static_cast<std::int64_t>(kSpareFloats))) ||
            !define(index, nullptr, graphOutput ? XNN_VALUE_FLAG_EXTERNAL_OUTPUT : 0, _values[index])) {
            return false;
        }
        id = _values[index];
        return true;
    }

    // A value of the subgraph's own, between two nodes that make one operator.
    bool internalValue(const Dims& dims, std::uint32_t& id) {
        if (!spend(product(dims), 0)) {
            return false;
        }
        std::array<std::size_t, XNN_MAX_TENSOR_DIMS> shape{};
        std::copy(dims.begin(), dims.end(), shape.begin());
        return xnn_define_tensor_value(_subgraph, xnn_datatype_fp32, dims.size(), shape.data(), nullptr,
                                       XNN_INVALID_VALUE_ID, 0, &id) == xnn_status_success;
    }

    bool mapConvolution(const Op& op, bool depthwise) {
        if (!arity(op, 2, 3)) {
            return false;
        }
        const tflite::DepthwiseConv2DOptions* depthwiseOptions =
            depthwise ? op.table->builtin_options_as_DepthwiseConv2DOptions() : nullptr;
        const tflite::Conv2DOptions* convolutionOptions =
            depthwise ? nullptr : op.table->builtin_options_as_Conv2DOptions();
        if (depthwiseOptions == nullptr && convolutionOptions == nullptr) {
            return false;
        }
        const ConvolutionOptions options =
            depthwise ? convolutionOptionsOf(*depthwiseOptions) : convolutionOptionsOf(*convolutionOptions);
        std::uint32_t input, filter, biasId, out;
        Dims in, kernel;
        float low, high;
        if (!dataInput(op.inputs[0], input, in) || in.size() != 4 || !weights(op.inputs[1], 4, filter, kernel) ||
            !activationRange(options.activation, low, high)) {
            return false;
        }
        // Filters: [outputs, height, width, inputs] for a convolution, [1, height, width,
        // inputs x multiplier] for a depthwise one.
        const std::int64_t channels = in[3];
        const std::int64_t outputs = depthwise ? kernel[3] : kernel[0];
        if (depthwise ? (kernel[0] != 1 || outputs % channels != 0 ||
                         depthwiseOptions->depth_multiplier() != outputs / channels)
                      : kernel[3] != channels) {
            return false;
        }
        Axis rows, columns;
        const std::int64_t window = kernel[1] * kernel[2];
        const std::int64_t perOutput = window * (depthwise ? 1 : channels);
        if (!windowAxis(options.padding, in[1], kernel[1], options.strideH, options.dilationH, rows) ||
            !windowAxis(options.padding, in[2], kernel[2], options.strideW, options.dilationW, columns) ||
            !bias(op, 2, outputs, biasId) || !packedWeights(outputs, perOutput)) {
            return false;
        }
        const Dims computed{in[0], rows.extent, columns.extent, outputs};
        if (!output(op, computed, perOutput, out) || !pointerBuffer(computed, window)) {
            return false;
        }
        const auto kh = static_cast<std::uint32_t>(kernel[1]);
        const auto kw = static_cast<std::uint32_t>(kernel[2]);
        const auto sh = static_cast<std::uint32_t>(options.strideH);
        const auto sw = static_cast<std::uint32_t>(options.strideW);
        const auto dh = static_cast<std::uint32_t>(options.dilationH);
        const auto dw = static_cast<std::uint32_t>(options.dilationW);
        if (depthwise) {
            return xnn_define_depthwise_convolution_2d(
                       _subgraph, rows.before, columns.after, rows.after, columns.before, kh, kw, sh, sw, dh, dw,
                       static_cast<std::uint32_t>(outputs / channels), static_cast<std::size_t>(channels), low, high,
                       input, filter, biasId, out, 0) == xnn_status_success;
        }
        return xnn_define_convolution_2d(_subgraph, rows.before, columns.after, rows.after, columns.before, kh, kw, sh,
                                         sw, dh, dw, 1, static_cast<std::size_t>(channels),
                                         static_cast<std::size_t>(outputs), low, high, input, filter, biasId, out,
                                         0) == xnn_status_success;
    }

    bool mapFullyConnected(const Op& op) {
        if (!arity(op, 2, 3)) {
            return false;
        }
        const tflite::FullyConnectedOptions* options = op.table->builtin_options_as_FullyConnectedOptions();
        const auto activation = options ? options->fused_activation_function() : tflite::ActivationFunctionType::NONE;
        const bool keepDims = options != nullptr && options->keep_num_dims();
        std::uint32_t input, filter, biasId, out;
        Dims in, weightDims;
        float low, high;
        if ((options != nullptr && options->weights_format() != 0) || !dataInput(op.inputs[0], input, in) ||
            in.empty() || !weights(op.inputs[1], 2, filter, weightDims) || !activationRange(activation, low, high)) {
            return false;
        }
        // Weights [outputs, inputs]: every row of `inputs` values of the input gives one row of
        // the output, which keeps the input's leading dimensions or flattens them into one.
        const std::int64_t units = weightDims[0];
        const std::int64_t depth = weightDims[1];
        Dims expected;
        if (keepDims) {
            if (in.back() != depth) {
                return false;
            }
            expected = in;
            expected.back() = units;
        } else {
            if (product(in) % depth != 0) {
                return false;
            }
            expected = {product(in) / depth, units};
        }
        if (!bias(op, 2, units, biasId) || !packedWeights(units, depth) || !output(op, expected, depth, out)) {
            return false;
        }
        return xnn_define_fully_connected(_subgraph, low, high, input, filter, biasId, out,
                                          keepDims ? 0 : XNN_FLAG_TENSORFLOW_RESHAPE_2D) == xnn_status_success;
    }

    bool mapPooling(const Op& op, bool maximum) {
        const tflite::Pool2DOptions* options = op.table->builtin_options_as_Pool2DOptions();
        std::uint32_t input, out;
        Dims in;
        float low, high;
        Axis rows, columns;
        if (!arity(op, 1, 1) || options == nullptr || !dataInput(op.inputs[0], input, in) || in.size() != 4 ||
            !activationRange(options->fused_activation_function(), low, high) ||
            !windowAxis(options->padding(), in[1], options->filter_height(), options->stride_h(), 1, rows) ||
            !windowAxis(options->padding(), in[2], options->filter_width(), options->stride_w(), 1, columns)) {
            return false;
        }
        const std::int64_t window = std::int64_t(options->filter_height()) * options->filter_width();
        const Dims computed{in[0], rows.extent, columns.extent, in[3]};
        if (!output(op, computed, window, out) || !pointerBuffer(computed, window)) {
            return false;
        }
        const auto fh = static_cast<std::uint32_t>(options->filter_height());
        const auto fw = static_cast<std::uint32_t>(options->filter_width());
        const auto sh = static_cast<std::uint32_t>(options->stride_h());
        const auto sw = static_cast<std::uint32_t>(options->stride_w());
        if (maximum) {
            return xnn_define_max_pooling_2d(_subgraph, rows.before, columns.after, rows.after, columns.before, fh, fw,
                                             sh, sw, 1, 1, low, high, input, out, 0) == xnn_status_success;
        }
        // Padding counts for no input pixel in the average, as the format has it.
        return xnn_define_average_pooling_2d(_subgraph, rows.before, columns.after, rows.after, columns.before, fh, fw,
                                             sh, sw, low, high, input, out, 0) == xnn_status_success;
    }

    // The mean over height and width of an NHWC tensor, kept as [N, 1, 1, C] or reduced to
    // [N, C].
    bool mapMean(const Op& op) {
        std::uint32_t input, out;
        Dims in;
        std::vector<std::int32_t> axes;
        if (!arity(op, 2, 2) || !dataInput(op.inputs[0], input, in) || in.size() != 4 ||
            !integers(op.inputs[1], axes) || tensor(op.inputs[1]).desc.dims.size() > 1) {
            return false;
        }
        std::set<std::int32_t> reduced;
        for (std::int32_t axis : axes) {
            reduced.insert(axis < 0 ? axis + 4 : axis);
        }
        if (axes.size() != 2 || reduced != std::set<std::int32_t>{1, 2}) {
            return false;
        }
        const tflite::ReducerOptions* options = op.table->builtin_options_as_ReducerOptions();
        const Dims pooled{in[0], 1, 1, in[3]};
        if (options != nullptr && options->keep_dims()) {
            return output(op, pooled, in[1] * in[2], out) &&
                   xnn_define_global_average_pooling_2d(_subgraph, -kInfinity, kInfinity, input, out, 0) ==
                       xnn_status_success;
        }
        std::uint32_t between;
        const std::array<std::size_t, 2> flat{static_cast<std::size_t>(in[0]), static_cast<std::size_t>(in[3])};
        return output(op, {in[0], in[3]}, in[1] * in[2], out) && internalValue(pooled, between) &&
               xnn_define_global_average_pooling_2d(_subgraph, -kInfinity, kInfinity, input, between, 0) ==
                   xnn_status_success &&
               xnn_define_static_reshape(_subgraph, flat.size(), flat.data(), between, out, 0) == xnn_status_success;
    }

    bool mapBinary(const Op& op, bool multiply) {
        auto activation = tflite::ActivationFunctionType::NONE;
        if (multiply) {
            if (const tflite::MulOptions* options = op.table->builtin_options_as_MulOptions()) {
                activation = options->fused_activation_function();
            }
        } else if (const tflite::AddOptions* options = op.table->builtin_options_as_AddOptions()) {
            activation = options->fused_activation_function();
        }
        std::uint32_t a, b, out;
        Dims dimsA, dimsB, expected;
        float low, high;
        if (!arity(op, 2, 2) || !activationRange(activation, low, high) || !dataInput(op.inputs[0], a, dimsA) ||
            !dataInput(op.inputs[1], b, dimsB) || !broadcastShape(dimsA, dimsB, expected) ||
            expected.size() > XNN_MAX_TENSOR_DIMS || !output(op, expected, 1, out)) {
            return false;
        }
        const auto defineNode = multiply ? xnn_define_multiply2 : xnn_define_add2;
        return defineNode(_subgraph, low, high, a, b, out, 0) == xnn_status_success;
    }

    bool mapReshape(const Op& op) {
        std::uint32_t input, out;
        Dims in;
        if (!arity(op, 1, 2) || !dataInput(op.inputs[0], input, in)) {
            return false;
        }
        // The new shape comes from the shape argument, else from the options; one entry may be
        // -1, the extent that keeps the element count.
        std::vector<std::int32_t> shape;
        const std::int32_t shapeIndex = optionalInput(op, 1);
        const tflite::ReshapeOptions* options = op.table->builtin_options_as_ReshapeOptions();
        bool given = true;
        if (shapeIndex >= 0) {
            if (!integers(shapeIndex, shape) || tensor(shapeIndex).desc.dims.size() != 1) {
                return false;
            }
        } else if (options != nullptr && options->new_shape() != nullptr) {
            shape.assign(options->new_shape()->begin(), options->new_shape()->end());
        } else {
            given = false;
        }
        const Dims stored = dimsOf(tensor(op.outputs[0]));
        const std::int64_t count = product(in);
        if (given) {
            Dims resolved(shape.begin(), shape.end());
            std::int64_t known = 1;
            std::size_t unknown = resolved.size();
            for (std::size_t i = 0; i < resolved.size(); ++i) {
                if (resolved[i] == -1 && unknown == resolved.size()) {
                    unknown = i;
                } else if (resolved[i] < 1 || (known *= resolved[i]) > count) {
                    return false;
                }
            }
            if (unknown < resolved.size()) {
                if (count % known != 0) {
                    return false;
                }
                resolved[unknown] = count / known;
            }
            if (resolved != stored) {
                return false;
            }
        }
        if (stored.size() > XNN_MAX_TENSOR_DIMS || product(stored) != count || !output(op, stored, 1, out)) {
            return false;
        }
        std::array<std::size_t, XNN_MAX_TENSOR_DIMS> newShape{};
        std::copy(stored.begin(), stored.end(), newShape.begin());
        return xnn_define_static_reshape(_subgraph, stored.size(), newShape.data(), input, out, 0) ==
               xnn_status_success;
    }

    // Zero padding: paddings hold (before, after) for every dimension of the input.
    bool mapPad(const Op& op) {
        std::uint32_t input, out;
        Dims in;
        std::vector<std::int32_t> paddings;
        if (!arity(op, 2, 2) || !dataInput(op.inputs[0], input, in) || in.size() > XNN_MAX_TENSOR_DIMS ||
            !integers(op.inputs[1], paddings) ||
            dimsOf(tensor(op.inputs[1])) != Dims{static_cast<std::int64_t>(in.size()), 2}) {
            return false;
        }
        std::array<std::size_t, XNN_MAX_TENSOR_DIMS> before{};
        std::array<std::size_t, XNN_MAX_TENSOR_DIMS> after{};
        Dims expected = in;
        for (std::size_t i = 0; i < in.size(); ++i) {
            if (paddings[2 * i] < 0 || paddings[2 * i + 1] < 0) {
                return false;
            }
            before[i] = static_cast<std::size_t>(paddings[2 * i]);
            after[i] = static_cast<std::size_t>(paddings[2 * i + 1]);
            expected[i] += paddings[2 * i] + static_cast<std::int64_t>(paddings[2 * i + 1]);
        }
        return output(op, expected, 1, out) &&
               xnn_define_static_constant_pad(_subgraph, before.data(), after.data(), 0.0f, input, out, 0) ==
                   xnn_status_success;
    }

    bool mapResize(const Op& op) {
        std::uint32_t input, out;
        Dims in;
        std::vector<std::int32_t> size;
        if (!arity(op, 2, 2) || !dataInput(op.inputs[0], input, in) || in.size() != 4 ||
            !integers(op.inputs[1], size) || size.size() != 2 || size[0] < 1 || size[1] < 1) {
            return false;
        }
        const tflite::ResizeBilinearOptions* options = op.table->builtin_options_as_ResizeBilinearOptions();
        const bool alignCorners = options != nullptr && options->align_corners();
        const bool halfPixels = options != nullptr && options->half_pixel_centers();
        if (alignCorners && halfPixels) {
            return false;
        }
        // Sample positions: corners aligned, half-pixel centres (the library's own convention),
        // or the format's original x * in / out.
        const std::uint32_t flags =
            alignCorners ? XNN_FLAG_ALIGN_CORNERS : (halfPixels ? 0 : XNN_FLAG_TENSORFLOW_LEGACY_MODE);
        // Per output pixel the library keeps the four corners' pointers and two weights.
        return output(op, {in[0], size[0], size[1], in[3]}, 4, out) &&
               pointerBuffer({in[0], size[0], size[1]}, 4) && hold(in[0] * size[0] * size[1] * 2) &&
               xnn_define_static_resize_bilinear_2d(_subgraph, static_cast<std::size_t>(size[0]),
                                                    static_cast<std::size_t>(size[1]), input, out,
                                                    flags) == xnn_status_success;
    }

    bool mapUnary(const Op& op, tflite::BuiltinOperator code) {
        std::uint32_t input, out;
        Dims in;
        if (!arity(op, 1, 1) || !dataInput(op.inputs[0], input, in) || !output(op, in, 1, out)) {
            return false;
        }
        switch (code) {
        case tflite::BuiltinOperator::LOGISTIC:
            return xnn_define_sigmoid(_subgraph, input, out, 0) == xnn_status_success;
        case tflite::BuiltinOperator::RELU:
            return xnn_define_clamp(_subgraph, 0.0f, kInfinity, input, out, 0) == xnn_status_success;
        default:
            return xnn_define_clamp(_subgraph, 0.0f, 6.0f, input, out, 0) == xnn_status_success;
        }
    }

    const TfliteModel& _model;
    xnn_subgraph_t _subgraph;
    std::vector<std::vector<float>>& _constants;
    // Per tensor: its value in the subgraph, the value of a constant's padded copy, and its
    // external id when it is a graph input or output (XNN_INVALID_VALUE_ID otherwise).
    std::vector<std::uint32_t> _values;
    std::vector<std::uint32_t> _copies;
    std::vector<std::uint32_t> _external;
    std::int64_t _heldFloats = 0;
    std::int64_t _work = 0;
};

struct SubgraphDeleter {
    void operator()(xnn_subgraph* subgraph) const { xnn_delete_subgraph(subgraph); }
};

}  // namespace

std::unique_ptr<XnnpackRunner> XnnpackRunner::create(std::shared_ptr<const TfliteModel> model, int threads) {
    if (!model || xnn_initialize(nullptr) != xnn_status_success) {
        return nullptr;
    }
    const std::size_t inputCount = model->inputs().size();
    const std::size_t outputCount = model->outputs().size();
    xnn_subgraph_t made = nullptr;
    if (xnn_create_subgraph(static_cast<std::uint32_t>(inputCount + outputCount), 0, &made) != xnn_status_success) {
        return nullptr;
    }
    const std::unique_ptr<xnn_subgraph, SubgraphDeleter> subgraph(made);

    std::unique_ptr<XnnpackRunner> runner(new XnnpackRunner);
    GraphMapper mapper(*model, subgraph.get(), runner->_constants);
    if (!mapper.defineGraphTensors()) {
        return nullptr;
    }
    for (const Op& op : model->operators()) {
        if (!mapper.map(op)) {
            return nullptr;
        }
    }
    if (!mapper.outputsComputed()) {
        return nullptr;
    }

    if (threads > 1) {
        runner->_threads = pthreadpool_create(static_cast<std::size_t>(threads));
        if (runner->_threads == nullptr) {
            return nullptr;
        }
    }
    if (xnn_create_runtime_v2(subgraph.get(), runner->_threads, 0, &runner->_runtime) != xnn_status_success) {
        return nullptr;
    }

    std::vector<xnn_external_value> external;
    external.reserve(inputCount + outputCount);
    for (std::size_t i = 0; i < inputCount; ++i) {
        const TensorDesc& desc = model->tensors()[model->inputs()[i]].desc;
        runner->_inputs.push_back(desc);
        std::vector<float>& data = runner->_inputData.emplace_back(desc.elementCount() + kSpareFloats, 0.0f);
        external.push_back({static_cast<std::uint32_t>(i), data.data()});
    }
    for (std::size_t i = 0; i < outputCount; ++i) {
        const TensorDesc& desc = model->tensors()[model->outputs()[i]].desc;
        runner->_outputs.push_back(desc);
        std::vector<float>& data = runner->_outputData.emplace_back(desc.elementCount() + kSpareFloats, 0.0f);
        external.push_back({static_cast<std::uint32_t>(inputCount + i), data.data()});
    }
    if (xnn_setup_runtime(runner->_runtime, external.size(), external.data()) != xnn_status_success) {
        return nullptr;
    }
    runner->_model = std::move(model);
    return runner;
}

XnnpackRunner::~XnnpackRunner() {
    if (_runtime != nullptr) {
        xnn_delete_runtime(_runtime);
    }
    if (_threads != nullptr) {
        pthreadpool_destroy(_threads);
    }
}

float* XnnpackRunner::inputData(std::size_t i) {
    return i < _inputData.size() ? _inputData[i].data() : nullptr;
}

const float* XnnpackRunner::outputData(std::size_t i) const {
    return i < _outputData.size() ? _outputData[i].data() : nullptr;
}

bool XnnpackRunner::invoke() {
    return xnn_invoke_runtime(_runtime) == xnn_status_success;
}

}  // namespace keldra
