/*
 * Builds flat-buffer model files in memory for tests and benchmarks. Callers describe a graph as
 * plain vectors of tensors, operators and raw buffers on a TfliteModelWriter, and finish()
 * serializes that description in one pass. Tensor and buffer indices are positions in those
 * vectors, so helpers return indices that later op() calls and the inputs and outputs lists refer
 * to. Operator options are kept as closures that write their table only when finish() runs,
 * because every offset must come from the same builder. The model functions at the end use the
 * writer to make keypoint, oversized, MobileNet-style and mixed-operator fixtures with weights
 * from fixed seeds.
 */
#pragma once

// Writes model files of the flat-buffer model format for the tests and benchmarks, with the
// builder of the engine's own schema. The engine only reads the format; this writer exists to
// make fixtures. Its description is plain data, so a test can spoil any field before finish().

#include "engine/inference/TfliteSchema_generated.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace keldra::test {

// An operator's options: the union member and how to write its table.
struct TfliteOptions {
    // Union tag written beside the options table; NONE together with an empty `write` gives an
    // operator with no options at all.
    tflite::BuiltinOptions type = tflite::BuiltinOptions::NONE;
    // Called by finish() with its builder and returns the options table's offset as a union
    // member; when left empty, finish() writes a null offset instead.
    std::function<flatbuffers::Offset<void>(flatbuffers::FlatBufferBuilder&)> write;
};

// Every argument is captured by value, so the returned options outlive the caller's locals, and
// the table is built only when finish() calls the closure; dilation defaults to 1 on both axes.
inline TfliteOptions conv2dOptions(tflite::Padding padding, int strideW, int strideH,
                                   tflite::ActivationFunctionType activation = tflite::ActivationFunctionType::NONE,
                                   int dilationW = 1, int dilationH = 1) {
    return {
        tflite::BuiltinOptions::Conv2DOptions, [=](flatbuffers::FlatBufferBuilder& b) {
            return tflite::CreateConv2DOptions(b, padding, strideW, strideH, activation, dilationW, dilationH).Union();
        }};
}

// Same pattern as conv2dOptions; `multiplier` goes straight into the table, and every model below
// passes 1.
inline TfliteOptions depthwiseOptions(
    tflite::Padding padding, int strideW, int strideH, int multiplier,
    tflite::ActivationFunctionType activation = tflite::ActivationFunctionType::NONE) {
    return {
        tflite::BuiltinOptions::DepthwiseConv2DOptions, [=](flatbuffers::FlatBufferBuilder& b) {
            return tflite::CreateDepthwiseConv2DOptions(b, padding, strideW, strideH, multiplier, activation).Union();
        }};
}

// Filter width and height follow the strides here, in the order the create call takes them.
inline TfliteOptions poolOptions(tflite::Padding padding, int strideW, int strideH, int filterW, int filterH,
                                 tflite::ActivationFunctionType activation = tflite::ActivationFunctionType::NONE) {
    return {tflite::BuiltinOptions::Pool2DOptions, [=](flatbuffers::FlatBufferBuilder& b) {
                return tflite::CreatePool2DOptions(b, padding, strideW, strideH, filterW, filterH, activation).Union();
            }};
}

// The helper takes keepDims before weightsFormat, but the create call takes weightsFormat between
// activation and keepDims, so callers use the helper's order.
inline TfliteOptions fullyConnectedOptions(tflite::ActivationFunctionType activation, bool keepDims,
                                           std::int8_t weightsFormat = 0) {
    return {tflite::BuiltinOptions::FullyConnectedOptions, [=](flatbuffers::FlatBufferBuilder& b) {
                return tflite::CreateFullyConnectedOptions(b, activation, weightsFormat, keepDims).Union();
            }};
}

inline TfliteOptions addOptions(tflite::ActivationFunctionType activation) {
    return {tflite::BuiltinOptions::AddOptions,
            [=](flatbuffers::FlatBufferBuilder& b) { return tflite::CreateAddOptions(b, activation).Union(); }};
}

inline TfliteOptions mulOptions(tflite::ActivationFunctionType activation) {
    return {tflite::BuiltinOptions::MulOptions,
            [=](flatbuffers::FlatBufferBuilder& b) { return tflite::CreateMulOptions(b, activation).Union(); }};
}

// `newShape` is copied into the closure and becomes a builder vector only during finish(), once
// per call of the closure.
inline TfliteOptions reshapeOptions(std::vector<std::int32_t> newShape) {
    return {tflite::BuiltinOptions::ReshapeOptions, [=](flatbuffers::FlatBufferBuilder& b) {
                return tflite::CreateReshapeOptions(b, b.CreateVector(newShape)).Union();
            }};
}

// With keepDims false the reduced axes are dropped: [1, h, w, c] averaged over axes 1 and 2
// becomes [1, c], as the MEAN layers below expect.
inline TfliteOptions reducerOptions(bool keepDims) {
    return {tflite::BuiltinOptions::ReducerOptions,
            [=](flatbuffers::FlatBufferBuilder& b) { return tflite::CreateReducerOptions(b, keepDims).Union(); }};
}

inline TfliteOptions resizeBilinearOptions(bool alignCorners, bool halfPixelCenters) {
    return {tflite::BuiltinOptions::ResizeBilinearOptions, [=](flatbuffers::FlatBufferBuilder& b) {
                return tflite::CreateResizeBilinearOptions(b, alignCorners, halfPixelCenters).Union();
            }};
}

// The PAD table has no fields, but the union type is still PadOptions and an empty table is still
// written.
inline TfliteOptions padOptions() {
    return {tflite::BuiltinOptions::PadOptions,
            [](flatbuffers::FlatBufferBuilder& b) { return tflite::CreatePadOptions(b).Union(); }};
}

// The public fields are the whole description: helpers append to them and return indices, and any
// field can be edited between building and finish().
struct TfliteModelWriter {
    struct Tensor {
        std::vector<std::int32_t> shape;
        tflite::TensorType type = tflite::TensorType::FLOAT32;
        // Index into `buffers`: 0 for tensors without contents, otherwise set by constantBytes to
        // the buffer it appended.
        std::uint32_t buffer = 0;
        std::string name;
        // When true, finish() attaches a fixed quantization table made from a one-float vector and
        // a one-integer vector; nothing in this file sets it.
        bool quantized = false;
    };

    struct Operator {
        // Narrow code field kept beside `code`; op() derives it from `code`, and it can be
        // overwritten afterwards to disagree with it.
        std::int8_t deprecatedCode = 0;
        tflite::BuiltinOperator code = tflite::BuiltinOperator::ADD;
        std::vector<std::int32_t> inputs;
        std::vector<std::int32_t> outputs;
        TfliteOptions options;
        // Index into the operator-code list; by default the operator's own entry.
        std::int64_t opcodeIndex = -1;
    };

    std::vector<Tensor> tensors;
    std::vector<Operator> operators;
    // Buffer 0 is the empty buffer of every tensor without contents.
    std::vector<std::vector<unsigned char>> buffers{{}};
    // Tensor indices of the graph inputs in call order of input(); `outputs` is assigned by
    // callers directly.
    std::vector<std::int32_t> inputs;
    std::vector<std::int32_t> outputs;
    // Model version and file identifier passed to finish() as they stand.
    std::uint32_t version = 3;
    std::string identifier = "TFL3";
    // When false, finish() leaves the model's buffer list unset while tensors still name buffer
    // indices; `writeSubgraph` false gives an empty subgraph list instead.
    bool writeBuffers = true;
    bool writeSubgraph = true;

    int tensor(std::vector<std::int32_t> shape, tflite::TensorType type = tflite::TensorType::FLOAT32) {
        // Names are "t" plus the index, so the first tensor is t0; buffer 0 marks it as having no
        // contents.
        tensors.push_back({std::move(shape), type, 0, "t" + std::to_string(tensors.size()), false});
        return static_cast<int>(tensors.size()) - 1;
    }

    int input(std::vector<std::int32_t> shape, tflite::TensorType type = tflite::TensorType::FLOAT32) {
        const int index = tensor(std::move(shape), type);
        inputs.push_back(index);
        return index;
    }

    // Copies `size` bytes from `data` into a new buffer; nothing here compares `size` with the
    // shape or type.
    int constantBytes(std::vector<std::int32_t> shape, tflite::TensorType type, const void* data, std::size_t size) {
        const int index = tensor(std::move(shape), type);
        const auto* bytes = static_cast<const unsigned char*>(data);
        buffers.emplace_back(bytes, bytes + size);
        // The new buffer is the last one: with only the default empty buffer present, the first
        // constant gets buffer 1.
        tensors[index].buffer = static_cast<std::uint32_t>(buffers.size() - 1);
        return index;
    }

    // Floats are copied four bytes each, as they lie in memory.
    int constant(std::vector<std::int32_t> shape, const std::vector<float>& values) {
        return constantBytes(std::move(shape), tflite::TensorType::FLOAT32, values.data(),
                             values.size() * sizeof(float));
    }

    // INT32 constants, used below for reduction axes, paddings, target sizes and shapes.
    int integers(std::vector<std::int32_t> shape, const std::vector<std::int32_t>& values) {
        return constantBytes(std::move(shape), tflite::TensorType::INT32, values.data(),
                             values.size() * sizeof(std::int32_t));
    }

    // Returns a reference into `operators`, valid only until a later op() call grows the vector;
    // use it at once, for example to set opcodeIndex.
    Operator& op(tflite::BuiltinOperator code, std::vector<std::int32_t> in, std::vector<std::int32_t> out,
                 TfliteOptions options = {}) {
        Operator made;
        made.code = code;
        // Files keep codes below 127 in the narrow field as well.
        made.deprecatedCode = static_cast<std::int32_t>(code) < 127 ? static_cast<std::int8_t>(code) : 127;
        made.inputs = std::move(in);
        made.outputs = std::move(out);
        made.options = std::move(options);
        operators.push_back(std::move(made));
        return operators.back();
    }

    // Writes children before parents because a table can only refer to offsets already in the
    // builder: buffers, then tensors, then operator codes with operators and their options, then
    // the subgraph and finally the model.
    std::vector<unsigned char> finish() const {
        flatbuffers::FlatBufferBuilder b;
        std::vector<flatbuffers::Offset<tflite::Buffer>> bufferTables;
        for (const std::vector<unsigned char>& data : buffers) {
            flatbuffers::Offset<flatbuffers::Vector<std::uint8_t>> contents = 0;
            // An empty buffer gets a null contents offset, so its table carries no data vector;
            // buffer 0 is written this way unless it is filled.
            if (!data.empty()) {
                // Aligns the start of this byte vector to 16 bytes in the output, treating
                // elements as one byte each.
                b.ForceVectorAlignment(data.size(), 1, 16);
                contents = b.CreateVector(data);
            }
            bufferTables.push_back(tflite::CreateBuffer(b, contents));
        }
        std::vector<flatbuffers::Offset<tflite::Tensor>> tensorTables;
        for (const Tensor& t : tensors) {
            flatbuffers::Offset<tflite::QuantizationParameters> quantization = 0;
            if (t.quantized) {
                quantization = tflite::CreateQuantizationParameters(b, b.CreateVector(std::vector<float>{0.5f}),
                                                                    b.CreateVector(std::vector<std::int64_t>{3}));
            }
            // The shape vector and name string are created inline, ahead of the tensor table that
            // refers to them.
            tensorTables.push_back(tflite::CreateTensor(b, b.CreateVector(t.shape), t.type, t.buffer,
                                                        b.CreateString(t.name), quantization));
        }
        std::vector<flatbuffers::Offset<tflite::OperatorCode>> codes;
        std::vector<flatbuffers::Offset<tflite::Operator>> operatorTables;
        for (std::size_t i = 0; i < operators.size(); ++i) {
            const Operator& o = operators[i];
            // One code entry per operator with no sharing, so the code list has exactly as many
            // entries as operators; the two middle arguments are fixed at 0 and 1.
            codes.push_back(tflite::CreateOperatorCode(b, o.deprecatedCode, 0, 1, o.code));
            // Options tables are written here through each operator's closure, so a closure sees a
            // builder that already holds buffers and tensors.
            const auto options = o.options.write ? o.options.write(b) : flatbuffers::Offset<void>();
            // A negative opcodeIndex selects the operator's own code entry i; a non-negative value
            // is used unchanged, even past the end of the code list.
            const auto opcode =
                static_cast<std::uint32_t>(o.opcodeIndex < 0 ? static_cast<std::int64_t>(i) : o.opcodeIndex);
            operatorTables.push_back(tflite::CreateOperator(b, opcode, b.CreateVector(o.inputs),
                                                            b.CreateVector(o.outputs), o.options.type, options));
        }
        std::vector<flatbuffers::Offset<tflite::SubGraph>> graphs;
        // Without the subgraph the model still gets a subgraph vector, an empty one.
        if (writeSubgraph) {
            graphs.push_back(tflite::CreateSubGraph(b, b.CreateVector(tensorTables), b.CreateVector(inputs),
                                                    b.CreateVector(outputs), b.CreateVector(operatorTables)));
        }
        // Passing 0 leaves the buffers field absent rather than an empty vector.
        const auto model = tflite::CreateModel(b, version, b.CreateVector(codes), b.CreateVector(graphs),
                                               writeBuffers ? b.CreateVector(bufferTables) : 0);
        // Finish stores `identifier` as the file identifier, of which flatbuffers takes four
        // bytes.
        b.Finish(model, identifier.c_str());
        // Copies the bytes out because the builder owns them and is destroyed on return.
        return std::vector<unsigned char>(b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize());
    }
};

// Moves the bytes into one shared immutable vector, so several holders can keep the same copy
// alive.
inline std::shared_ptr<const std::vector<unsigned char>> shareBytes(std::vector<unsigned char> bytes) {
    return std::make_shared<const std::vector<unsigned char>>(std::move(bytes));
}

// Values in [-scale, scale] from a fixed seed: weights that make every output depend on every
// input without growing across layers.
inline std::vector<float> seededValues(std::size_t count, unsigned seed, float scale) {
    // The same seed gives the same sequence on every run of one build; the standard does not fix
    // the distribution's exact outputs across libraries.
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-scale, scale);
    std::vector<float> values(count);
    for (float& v : values) {
        v = value(random);
    }
    return values;
}

// A keypoint network whose outputs do not depend on the image: input [1, height, width, 3];
// a 3 x 3 stride-2 convolution with RELU, the spatial mean and two fully connected layers with
// zero weights, whose biases (`points`, then `matrices`) become output 0 [1, classes,
// keypoints, 2] and output 1 [1, classes, keypoints, 4] through two reshapes.
inline std::vector<unsigned char> keypointModel(int height, int width, int classes, int keypoints,
                                                const std::vector<float>& points, const std::vector<float>& matrices) {
    using tflite::BuiltinOperator;
    TfliteModelWriter w;
    const int features = 4;
    const int image = w.input({1, height, width, 3});
    // An all-zero filter and the -1 bias slot, which marks the bias input as absent, make every
    // convolved value 0 after RELU.
    const int filter = w.constant({features, 3, 3, 3}, std::vector<float>(features * 27, 0.0f));
    // SAME padding at stride 2 rounds up: a height of 7 gives (7 + 1) / 2 = 4 rows.
    const int convolved = w.tensor({1, (height + 1) / 2, (width + 1) / 2, features});
    w.op(BuiltinOperator::CONV_2D, {image, filter, -1}, {convolved},
         conv2dOptions(tflite::Padding::SAME, 2, 2, tflite::ActivationFunctionType::RELU));
    // Axes 1 and 2 average over rows and columns, leaving [1, features].
    const int axes = w.integers({2}, {1, 2});
    const int pooled = w.tensor({1, features});
    w.op(BuiltinOperator::MEAN, {convolved, axes}, {pooled}, reducerOptions(false));
    const std::vector<std::pair<const std::vector<float>*, int>> heads{{&points, 2}, {&matrices, 4}};
    for (const auto& [bias, perKeypoint] : heads) {
        // For 2 classes and 3 keypoints this is 12 units for the points head and 24 for the
        // matrices head.
        const int units = classes * keypoints * perKeypoint;
        const int weights =
            w.constant({units, features}, std::vector<float>(static_cast<std::size_t>(units) * features, 0.0f));
        // With zero weights each output equals its bias, so `points` and `matrices` need exactly
        // `units` floats each; constant() copies whatever size it gets.
        const int biasTensor = w.constant({units}, *bias);
        const int flat = w.tensor({1, units});
        w.op(BuiltinOperator::FULLY_CONNECTED, {pooled, weights, biasTensor}, {flat},
             fullyConnectedOptions(tflite::ActivationFunctionType::NONE, false));
        const int shaped = w.tensor({1, classes, keypoints, perKeypoint});
        w.op(BuiltinOperator::RESHAPE, {flat}, {shaped}, reshapeOptions({1, classes, keypoints, perKeypoint}));
        // Outputs follow the order of `heads`: points first, then matrices.
        w.outputs.push_back(shaped);
    }
    return w.finish();
}

// A model of a few hundred bytes whose graph takes four inputs of 8192 x 8192 floats, each at the
// reader's limit for one tensor, and adds two of them: a runner would hold over a gigabyte.
inline std::vector<unsigned char> fourHugeInputsModel() {
    TfliteModelWriter w;
    std::vector<int> in;
    for (int i = 0; i < 4; ++i) {
        // Each input holds 8192 * 8192 = 67,108,864 floats, 256 MiB.
        in.push_back(w.input({8192, 8192}));
    }
    // The output tensor is set first so it can serve as the operator's output list; with it, five
    // tensors of 256 MiB make 1.25 GiB.
    w.outputs = {w.tensor({8192, 8192})};
    // Only inputs 0 and 1 feed the operator; inputs 2 and 3 are graph inputs nothing reads.
    w.op(tflite::BuiltinOperator::ADD, {in[0], in[1]}, w.outputs);
    return w.finish();
}

// A MobileNet-style network over [1, height, width, 3]: a 3 x 3 stride-2 convolution, thirteen
// depthwise-separable blocks, the spatial mean and a 1000-way fully connected layer, every
// layer's channels scaled by `widthMultiplier`, with seeded weights. `multiplyAdds`, when
// given, receives the multiply-adds of one forward pass.
inline std::vector<unsigned char> mobileNetModel(int height, int width, double widthMultiplier,
                                                 double* multiplyAdds = nullptr) {
    using tflite::ActivationFunctionType;
    using tflite::BuiltinOperator;
    using tflite::Padding;
    TfliteModelWriter w;
    // Each constant takes the current seed and then increments it, so weights differ per tensor
    // but repeat between calls with the same arguments.
    unsigned seed = 1;
    double work = 0.0;
    // Rounds to the nearest multiple of 8 with a floor of 8: at 0.5, 64 gives (32 + 4) / 8 * 8 =
    // 32; at 0.25, 32 gives 12 / 8 * 8 = 8.
    const auto channels = [&](int full) { return std::max(8, static_cast<int>(full * widthMultiplier + 4) / 8 * 8); };
    const auto constant = [&](std::vector<std::int32_t> shape) {
        std::size_t count = 1;
        for (std::int32_t d : shape) {
            count *= static_cast<std::size_t>(d);
        }
        return w.constant(shape, seededValues(count, seed++, 0.1f));
    };
    // The stride-2 first layer halves the size, rounded up: 224 becomes 112.
    int rows = (height + 1) / 2;
    int columns = (width + 1) / 2;
    int depth = channels(32);
    int x = w.input({1, height, width, 3});
    int next = w.tensor({1, rows, columns, depth});
    // A braced list is evaluated left to right, so the filter always takes its seed before the
    // bias.
    w.op(BuiltinOperator::CONV_2D, {x, constant({depth, 3, 3, 3}), constant({depth})}, {next},
         conv2dOptions(Padding::SAME, 2, 2, ActivationFunctionType::RELU6));
    // Each output value reads a 3 x 3 x 3 patch, 27 multiply-adds per output channel; biases are
    // not counted.
    work += double(rows) * columns * 27 * depth;
    x = next;
    // Pairs of stride and full output channels; at 224 x 224 the four stride-2 blocks take 112 to
    // 56, 28, 14 and 7.
    const std::vector<std::pair<int, int>> blocks{{1, 64},  {2, 128}, {1, 128}, {2, 256}, {1, 256},  {2, 512}, {1, 512},
                                                  {1, 512}, {1, 512}, {1, 512}, {1, 512}, {2, 1024}, {1, 1024}};
    for (const auto& [stride, full] : blocks) {
        // Ceiling division matching SAME padding: 7 at stride 2 gives 4.
        rows = (rows + stride - 1) / stride;
        columns = (columns + stride - 1) / stride;
        next = w.tensor({1, rows, columns, depth});
        // Depthwise with multiplier 1 keeps `depth` channels, so its filter is [1, 3, 3, depth].
        w.op(BuiltinOperator::DEPTHWISE_CONV_2D, {x, constant({1, 3, 3, depth}), constant({depth})}, {next},
             depthwiseOptions(Padding::SAME, stride, stride, 1, ActivationFunctionType::RELU6));
        // Nine multiply-adds per output element, one 3 x 3 window per channel.
        work += double(rows) * columns * 9 * depth;
        x = next;
        const int out = channels(full);
        next = w.tensor({1, rows, columns, out});
        // A 1 x 1 convolution mixes channels: depth multiply-adds for each of `out` channels at
        // every position.
        w.op(BuiltinOperator::CONV_2D, {x, constant({out, 1, 1, depth}), constant({out})}, {next},
             conv2dOptions(Padding::SAME, 1, 1, ActivationFunctionType::RELU6));
        work += double(rows) * columns * depth * out;
        x = next;
        // `depth` follows the block's output so the next depthwise layer and the classifier match
        // it.
        depth = out;
    }
    next = w.tensor({1, depth});
    w.op(BuiltinOperator::MEAN, {x, w.integers({2}, {1, 2})}, {next}, reducerOptions(false));
    x = next;
    next = w.tensor({1, 1000});
    w.op(BuiltinOperator::FULLY_CONNECTED, {x, constant({1000, depth}), constant({1000})}, {next},
         fullyConnectedOptions(ActivationFunctionType::NONE, false));
    // The classifier adds 1000 * depth; the mean and every bias add are left out of the count.
    work += 1000.0 * depth;
    w.outputs = {next};
    // Written only when a pointer is given; the model bytes are the same either way.
    if (multiplyAdds != nullptr) {
        *multiplyAdds = work;
    }
    return w.finish();
}

// A small network with every operator the engine's runner maps, seeded weights, input
// [1, 8, 8, 3] and two outputs: [1, 6] from the last layer and [1, 1, 1, 8], a tensor the
// graph also reads on.
inline std::vector<unsigned char> everyOperatorModel(unsigned seed) {
    using tflite::ActivationFunctionType;
    using tflite::BuiltinOperator;
    using tflite::Padding;
    TfliteModelWriter w;
    // `seed` is the by-value parameter, captured by reference and incremented per constant, so
    // each weight tensor gets the next seed.
    const auto weights = [&](std::vector<std::int32_t> shape) {
        std::size_t count = 1;
        for (std::int32_t d : shape) {
            count *= static_cast<std::size_t>(d);
        }
        return w.constant(shape, seededValues(count, seed++, 0.5f));
    };
    // Makes a FLOAT32 output tensor of the given shape and one operator writing it, returning that
    // tensor's index.
    const auto layer = [&](BuiltinOperator code, std::vector<std::int32_t> in, std::vector<std::int32_t> shape,
                           TfliteOptions options = {}) {
        const int out = w.tensor(std::move(shape));
        w.op(code, std::move(in), {out}, std::move(options));
        return out;
    };
    const int image = w.input({1, 8, 8, 3});
    const int conv = layer(BuiltinOperator::CONV_2D, {image, weights({8, 3, 3, 3}), weights({8})}, {1, 8, 8, 8},
                           conv2dOptions(Padding::SAME, 1, 1, ActivationFunctionType::RELU6));
    // Stride 2 with SAME padding takes 8 x 8 to 4 x 4.
    const int depthwise = layer(BuiltinOperator::DEPTHWISE_CONV_2D, {conv, weights({1, 3, 3, 8}), weights({8})},
                                {1, 4, 4, 8}, depthwiseOptions(Padding::SAME, 2, 2, 1, ActivationFunctionType::RELU));
    // A 2 x 2 window at stride 1 with SAME padding keeps 4 x 4.
    const int average =
        layer(BuiltinOperator::AVERAGE_POOL_2D, {depthwise}, {1, 4, 4, 8}, poolOptions(Padding::SAME, 1, 1, 2, 2));
    // One row and column on each side of the spatial axes, none on batch or channels: 4 x 4
    // becomes 6 x 6.
    const int padded = layer(BuiltinOperator::PAD, {average, w.integers({4, 2}, {0, 0, 1, 1, 1, 1, 0, 0})},
                             {1, 6, 6, 8}, padOptions());
    // VALID 3 x 3 at stride 1: 6 - 3 + 1 = 4.
    const int maximum =
        layer(BuiltinOperator::MAX_POOL_2D, {padded}, {1, 4, 4, 8}, poolOptions(Padding::VALID, 1, 1, 3, 3));
    // The size tensor {6, 6} sets the output rows and columns.
    const int resized = layer(BuiltinOperator::RESIZE_BILINEAR, {maximum, w.integers({2}, {6, 6})}, {1, 6, 6, 8},
                              resizeBilinearOptions(false, false));
    // An [8] operand lines up with the channel axis and is broadcast over every position.
    const int shifted =
        layer(BuiltinOperator::ADD, {resized, weights({8})}, {1, 6, 6, 8}, addOptions(ActivationFunctionType::NONE));
    const int scaled = layer(BuiltinOperator::MUL, {shifted, weights({1, 1, 1, 8})}, {1, 6, 6, 8},
                             mulOptions(ActivationFunctionType::RELU));
    const int squashed = layer(BuiltinOperator::LOGISTIC, {scaled}, {1, 6, 6, 8});
    const int mean =
        layer(BuiltinOperator::MEAN, {squashed, w.integers({2}, {1, 2})}, {1, 1, 1, 8}, reducerOptions(true));
    // Takes a shape tensor and no options, so this operator's options type stays NONE.
    const int flat = layer(BuiltinOperator::RESHAPE, {mean, w.integers({2}, {1, 8})}, {1, 8});
    const int dense = layer(BuiltinOperator::FULLY_CONNECTED, {flat, weights({6, 8}), weights({6})}, {1, 6},
                            fullyConnectedOptions(ActivationFunctionType::NONE, false));
    const int last = layer(BuiltinOperator::RELU6, {dense}, {1, 6});
    // `mean` is both a graph output and the reshape's input, so one output is also an intermediate
    // that a later layer reads.
    w.outputs = {last, mean};
    return w.finish();
}

}  // namespace keldra::test
