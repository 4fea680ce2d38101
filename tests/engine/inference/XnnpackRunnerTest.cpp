/*
 * Builds small graphs with TfliteModelWriter, reads them through TfliteModel and runs them with
 * XnnpackRunner, comparing outputs with values worked out by hand. One parameterised suite feeds
 * each OperatorCase's inputs in order through inputData, invokes once, and checks the single
 * output's shape and each element within 1e-5. A second suite takes graphs that the model reader
 * accepts and expects XnnpackRunner::create to give no runner. It covers unsupported operators and
 * types, faulty wiring, mismatched options and shapes, and graphs whose work or held memory pass
 * the runner's limits. The last tests check that a full-width MobileNet fits the memory budget,
 * that tensor buffers stay put across invocations, and that four threads match one.
 */
#include "engine/inference/XnnpackRunner.h"

#include "engine/inference/TfliteModel.h"
#include "tests/engine/inference/support/TfliteModelWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

namespace keldra {
namespace {

using test::TfliteModelWriter;
using tflite::ActivationFunctionType;
using tflite::BuiltinOperator;
using tflite::Padding;

// Fills count floats with first, first + 1, and so on. For example, iota(16, 1) is 1 .. 16 and
// iota(25, 0) is 0 .. 24.
std::vector<float> iota(std::size_t count, float first) {
    std::vector<float> values(count);
    std::iota(values.begin(), values.end(), first);
    return values;
}

// Gives null both when the bytes are not read as a model and when the runner refuses the graph.
// Callers here cannot tell the two apart; XnnpackRefusal reads the model itself to separate them.
std::unique_ptr<XnnpackRunner> runnerOf(const TfliteModelWriter& w, int threads = 1) {
    const auto model = TfliteModel::fromBuffer(test::shareBytes(w.finish()));
    return model ? XnnpackRunner::create(model, threads) : nullptr;
}

// One graph: the writer adds its inputs (fed in order from `inputs`) and operators, and names
// its one output; `expected` is that output, worked out by hand from the format's definition.
struct OperatorCase {
    std::string name;
    std::function<void(TfliteModelWriter&)> build;
    // One vector per graph input, in the order the writer added them; each must have exactly that
    // input's element count.
    std::vector<std::vector<float>> inputs;
    std::vector<float> expected;
};

class XnnpackOperator : public testing::TestWithParam<OperatorCase> {};

// Every case runs with one thread; the multi-thread path is checked only by
// FourThreadsComputeWhatOneDoes.
TEST_P(XnnpackOperator, ComputesWhatTheFormatDefines) {
    const OperatorCase& c = GetParam();
    TfliteModelWriter w;
    c.build(w);
    const auto runner = runnerOf(w);
    ASSERT_TRUE(runner);
    ASSERT_EQ(runner->inputs().size(), c.inputs.size());
    for (std::size_t i = 0; i < c.inputs.size(); ++i) {
        ASSERT_EQ(runner->inputs()[i].elementCount(), c.inputs[i].size());
        std::copy(c.inputs[i].begin(), c.inputs[i].end(), runner->inputData(i));
    }
    ASSERT_TRUE(runner->invoke());
    ASSERT_EQ(runner->outputs().size(), 1u);
    // The output dims must equal the shape the writer declared for the output tensor. Right values
    // in another shape still fail.
    EXPECT_EQ(runner->outputs()[0].dims, w.tensors[w.outputs[0]].shape);
    ASSERT_EQ(runner->outputs()[0].elementCount(), c.expected.size());
    const float* out = runner->outputData(0);
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
        EXPECT_NEAR(out[i], c.expected[i], 1e-5f) << "element " << i;
    }
}

// 3 x 3 input 1 .. 9, one channel.
int grid3(TfliteModelWriter& w) {
    // Row-major: fed iota(9, 1), row r and column c hold 3r + c + 1.
    return w.input({1, 3, 3, 1});
}

// [1, 1, 2, 1] -> [1, 1, 4, 1] resized with the given sample positions.
std::function<void(TfliteModelWriter&)> resize(bool alignCorners, bool halfPixels) {
    return [=](TfliteModelWriter& w) {
        const int in = w.input({1, 1, 2, 1});
        // Worked for input (0, 10), with width scale 2/4 = 0.5. Plain sampling reads x = 0, 0.5,
        // 1, 1.5, clamped to 1, giving 0, 5, 10, 10. Half-pixel centres read (i + 0.5) x 0.5 - 0.5
        // = -0.25, 0.25, 0.75, 1.25, clamped at both ends, giving 0, 2.5, 7.5, 10. Aligned corners
        // use scale (2 - 1) / (4 - 1) = 1/3, giving 0, 10/3, 20/3, 10.
        const int size = w.integers({2}, {1, 4});
        w.outputs = {w.tensor({1, 1, 4, 1})};
        w.op(BuiltinOperator::RESIZE_BILINEAR, {in, size}, w.outputs,
             test::resizeBilinearOptions(alignCorners, halfPixels));
    };
}

std::function<void(TfliteModelWriter&)> unary(BuiltinOperator code) {
    return [=](TfliteModelWriter& w) {
        // Shape [3] in and out; each case feeds three values and expects the operator applied to
        // each one alone.
        const int in = w.input({3});
        w.outputs = {w.tensor({3})};
        w.op(code, {in}, w.outputs);
    };
}

// [1, 2, 2, 2] averaged over height and width, kept as [1, 1, 1, 2] or reduced to [1, 2].
std::function<void(TfliteModelWriter&)> mean(std::vector<std::int32_t> axes, bool keepDims) {
    return [=](TfliteModelWriter& w) {
        const int in = w.input({1, 2, 2, 2});
        // Fed (1, 10, 2, 20, 3, 30, 4, 40), channel 0 holds 1 .. 4 and channel 1 holds 10 .. 40,
        // so the means are 2.5 and 25. On rank 4, axes -2 and -3 are 2 and 1, the same pair as the
        // positive case.
        const int axisTensor = w.integers({2}, axes);
        w.outputs = {w.tensor(keepDims ? std::vector<std::int32_t>{1, 1, 1, 2} : std::vector<std::int32_t>{1, 2})};
        w.op(BuiltinOperator::MEAN, {in, axisTensor}, w.outputs, test::reducerOptions(keepDims));
    };
}

// Weights [2, 3] (first unit picks input 0, second sums inputs 1 and 2), bias (0, 10).
std::function<void(TfliteModelWriter&)> fullyConnected(std::vector<std::int32_t> in, std::vector<std::int32_t> out,
                                                       bool keepDims) {
    return [=](TfliteModelWriter& w) {
        const int input = w.input(in);
        // Fed 1 .. 6, both input shapes flatten to two rows of depth 3. Row (1, 2, 3) gives (1, 2
        // + 3 + 10 = 15) and row (4, 5, 6) gives (4, 5 + 6 + 10 = 21).
        const int weights = w.constant({2, 3}, {1, 0, 0, 0, 1, 1});
        const int bias = w.constant({2}, {0, 10});
        w.outputs = {w.tensor(out)};
        w.op(BuiltinOperator::FULLY_CONNECTED, {input, weights, bias}, w.outputs,
             test::fullyConnectedOptions(ActivationFunctionType::NONE, keepDims));
    };
}

INSTANTIATE_TEST_SUITE_P(
    Graphs, XnnpackOperator,
    testing::Values(
        // SAME padding puts the odd padding row and column after the input: the first window
        // covers rows and columns 0 .. 2.
        OperatorCase{
            "ConvolutionSamePaddingStride2",
            [](TfliteModelWriter& w) {
                // Row r and column c hold 4r + c + 1. SAME padding totals (2 - 1) x 2 + 3 - 4 = 1,
                // placed after the input. Window (0,0) sums 1+2+3+5+6+7+9+10+11 = 54, plus bias
                // 0.5. Window (0,1) covers columns 2 and 3 and the padding: 3+4+7+8+11+12 = 45,
                // giving 45.5.
                const int in = w.input({1, 4, 4, 1});
                const int filter = w.constant({1, 3, 3, 1}, std::vector<float>(9, 1.0f));
                const int bias = w.constant({1}, {0.5f});
                w.outputs = {w.tensor({1, 2, 2, 1})};
                w.op(BuiltinOperator::CONV_2D, {in, filter, bias}, w.outputs, test::conv2dOptions(Padding::SAME, 2, 2));
            },
            {iota(16, 1)},
            {54.5f, 45.5f, 72.5f, 54.5f}},
        // Taps two rows and columns apart; no bias.
        OperatorCase{"ConvolutionValidDilatedWithoutBias",
                     [](TfliteModelWriter& w) {
                         const int in = w.input({1, 5, 5, 1});
                         // Filter {1,0,0,1} keeps only its top-left and bottom-right taps, which
                         // dilation 2 places two apart. The effective window is 3 x 3, so 5 x 5
                         // gives 3 x 3. Output (0,0) is x[0][0] + x[2][2] = 0 + 12, and (0,1) is 1
                         // + 13 = 14.
                         const int filter = w.constant({1, 2, 2, 1}, {1, 0, 0, 1});
                         w.outputs = {w.tensor({1, 3, 3, 1})};
                         w.op(BuiltinOperator::CONV_2D, {in, filter, -1}, w.outputs,
                              test::conv2dOptions(Padding::VALID, 1, 1, ActivationFunctionType::NONE, 2, 2));
                     },
                     {iota(25, 0)},
                     {12, 14, 16, 22, 24, 26, 32, 34, 36}},
        // Filters are [outputs, height, width, inputs]; RELU6 clamps both ends.
        OperatorCase{"ConvolutionChannelsAndRelu6",
                     [](TfliteModelWriter& w) {
                         const int in = w.input({1, 1, 1, 2});
                         // Output 0 uses weights (1, 1): 3 - 4 = -1, clamped to 0. Output 1 uses
                         // (2, -1): 6 + 4 = 10, clamped to 6.
                         const int filter = w.constant({2, 1, 1, 2}, {1, 1, 2, -1});
                         const int bias = w.constant({2}, {0, 0});
                         w.outputs = {w.tensor({1, 1, 1, 2})};
                         w.op(BuiltinOperator::CONV_2D, {in, filter, bias}, w.outputs,
                              test::conv2dOptions(Padding::VALID, 1, 1, ActivationFunctionType::RELU6));
                     },
                     {{3, -4}},
                     {0, 6}},
        // Output channel c x multiplier + m comes from input channel c.
        OperatorCase{"DepthwiseMultiplierOrdersChannels",
                     [](TfliteModelWriter& w) {
                         const int in = w.input({1, 1, 1, 2});
                         // With multiplier 2, channels 0 and 1 take input 10 times 1 and 2.
                         // Channels 2 and 3 take input 20 times 3 and 4. The bias 1 on the last
                         // channel makes 80 into 81.
                         const int filter = w.constant({1, 1, 1, 4}, {1, 2, 3, 4});
                         const int bias = w.constant({4}, {0, 0, 0, 1});
                         w.outputs = {w.tensor({1, 1, 1, 4})};
                         w.op(BuiltinOperator::DEPTHWISE_CONV_2D, {in, filter, bias}, w.outputs,
                              test::depthwiseOptions(Padding::VALID, 1, 1, 2));
                     },
                     {{10, 20}},
                     {10, 20, 60, 81}},
        OperatorCase{"DepthwiseSame3x3SumsNeighbours",
                     [](TfliteModelWriter& w) {
                         const int in = grid3(w);
                         // Each output is the sum of its 3 x 3 neighbourhood with zero padding.
                         // The corner is 1+2+4+5 = 12 and the centre is 45. The filter has no bias
                         // input at all.
                         const int filter = w.constant({1, 3, 3, 1}, std::vector<float>(9, 1.0f));
                         w.outputs = {w.tensor({1, 3, 3, 1})};
                         w.op(BuiltinOperator::DEPTHWISE_CONV_2D, {in, filter}, w.outputs,
                              test::depthwiseOptions(Padding::SAME, 1, 1, 1));
                     },
                     {iota(9, 1)},
                     {12, 21, 16, 27, 45, 33, 24, 39, 28}},
        // Padding pixels do not count in the average.
        OperatorCase{"AveragePoolLeavesPaddingOut",
                     [](TfliteModelWriter& w) {
                         const int in = grid3(w);
                         // The padding is one row and one column after the input. Window (0,1)
                         // holds only 3 and 6, averaging 4.5; dividing by all four cells would
                         // give 2.25. Window (1,1) holds only 9.
                         w.outputs = {w.tensor({1, 2, 2, 1})};
                         w.op(BuiltinOperator::AVERAGE_POOL_2D, {in}, w.outputs,
                              test::poolOptions(Padding::SAME, 2, 2, 2, 2));
                     },
                     {iota(9, 1)},
                     {3, 4.5f, 7.5f, 9}},
        OperatorCase{"MaxPoolValidWithRelu6",
                     [](TfliteModelWriter& w) {
                         const int in = grid3(w);
                         w.outputs = {w.tensor({1, 2, 2, 1})};
                         // VALID windows of 2 x 2 at stride 1 have maxima 5, 6, 8 and 9; RELU6
                         // brings the last two down to 6.
                         w.op(BuiltinOperator::MAX_POOL_2D, {in}, w.outputs,
                              test::poolOptions(Padding::VALID, 1, 1, 2, 2, ActivationFunctionType::RELU6));
                     },
                     {iota(9, 1)},
                     {5, 6, 6, 6}},
        OperatorCase{"MeanKeepsDimensions", mean({1, 2}, true), {{1, 10, 2, 20, 3, 30, 4, 40}}, {2.5f, 25}},
        OperatorCase{
            "MeanReducesDimensionsWithNegativeAxes", mean({-2, -3}, false), {{1, 10, 2, 20, 3, 30, 4, 40}}, {2.5f, 25}},
        OperatorCase{"FullyConnectedFlattensLeadingDimensions",
                     fullyConnected({1, 1, 2, 3}, {2, 2}, false),
                     {iota(6, 1)},
                     {1, 15, 4, 21}},
        OperatorCase{
            "FullyConnectedKeepsDimensions", fullyConnected({1, 2, 3}, {1, 2, 2}, true), {iota(6, 1)}, {1, 15, 4, 21}},
        OperatorCase{"FullyConnectedWithoutBiasRelu",
                     [](TfliteModelWriter& w) {
                         const int in = w.input({1, 3});
                         // The first unit sums 1 - 2 + 3 = 2. The second gives -2, which RELU
                         // zeroes. The -1 in the input list leaves out the bias.
                         const int weights = w.constant({2, 3}, {1, 1, 1, -1, -1, -1});
                         w.outputs = {w.tensor({1, 2})};
                         w.op(BuiltinOperator::FULLY_CONNECTED, {in, weights, -1}, w.outputs,
                              test::fullyConnectedOptions(ActivationFunctionType::RELU, false));
                     },
                     {{1, -2, 3}},
                     {2, 0}},
        OperatorCase{"AddBroadcastsAConstant",
                     [](TfliteModelWriter& w) {
                         const int in = w.input({2, 3});
                         // The [3] constant lines up with the last axis of [2, 3] and is added to
                         // each row.
                         const int row = w.constant({3}, {10, 20, 30});
                         w.outputs = {w.tensor({2, 3})};
                         w.op(BuiltinOperator::ADD, {in, row}, w.outputs);
                     },
                     {iota(6, 1)},
                     {11, 22, 33, 14, 25, 36}},
        OperatorCase{
            "MulBroadcastsBothInputsWithRelu",
            [](TfliteModelWriter& w) {
                const int column = w.input({2, 1});
                const int row = w.input({1, 3});
                w.outputs = {w.tensor({2, 3})};
                // [2, 1] and [1, 3] both broadcast to [2, 3]. Row 0 is 1 x (1, 2, 3). Row 1 is -2
                // x (1, 2, 3) = (-2, -4, -6), all zeroed by RELU.
                w.op(BuiltinOperator::MUL, {column, row}, w.outputs, test::mulOptions(ActivationFunctionType::RELU));
            },
            {{1, -2}, {1, 2, 3}},
            {1, 2, 3, 0, 0, 0}},
        OperatorCase{"ReshapeWorksOutTheMissingExtent",
                     [](TfliteModelWriter& w) {
                         const int in = w.input({1, 6});
                         // -1 marks the one extent to work out: 6 elements / 3 = 2, giving [2, 3].
                         const int shape = w.integers({2}, {-1, 3});
                         w.outputs = {w.tensor({2, 3})};
                         w.op(BuiltinOperator::RESHAPE, {in, shape}, w.outputs);
                     },
                     {iota(6, 1)},
                     iota(6, 1)},
        OperatorCase{"ReshapeFromItsOptions",
                     [](TfliteModelWriter& w) {
                         const int in = w.input({2, 3});
                         w.outputs = {w.tensor({6})};
                         // With no shape tensor among the inputs, the new shape comes from the
                         // operator's options.
                         w.op(BuiltinOperator::RESHAPE, {in}, w.outputs, test::reshapeOptions({6}));
                     },
                     {iota(6, 1)},
                     iota(6, 1)},
        OperatorCase{"PadAddsZerosBeforeAndAfter",
                     [](TfliteModelWriter& w) {
                         const int in = w.input({1, 2, 2, 1});
                         // One (before, after) pair per axis: one row before on axis 1 and two
                         // columns after on axis 2 turn [1, 2, 2, 1] into [1, 3, 4, 1].
                         const int paddings = w.integers({4, 2}, {0, 0, 1, 0, 0, 2, 0, 0});
                         w.outputs = {w.tensor({1, 3, 4, 1})};
                         w.op(BuiltinOperator::PAD, {in, paddings}, w.outputs, test::padOptions());
                     },
                     {{1, 2, 3, 4}},
                     {0, 0, 0, 0, 1, 2, 0, 0, 3, 4, 0, 0}},
        OperatorCase{"ResizeBilinearScalesCoordinates", resize(false, false), {{0, 10}}, {0, 5, 10, 10}},
        OperatorCase{"ResizeBilinearHalfPixelCenters", resize(false, true), {{0, 10}}, {0, 2.5f, 7.5f, 10}},
        OperatorCase{"ResizeBilinearAlignsCorners", resize(true, false), {{0, 10}}, {0, 10.0f / 3, 20.0f / 3, 10}},
        OperatorCase{"Logistic",
                     unary(BuiltinOperator::LOGISTIC),
                     {{0, 2, -2}},
                     {0.5f, 1 / (1 + std::exp(-2.0f)), 1 / (1 + std::exp(2.0f))}},
        OperatorCase{"Relu", unary(BuiltinOperator::RELU), {{-1, 0.5f, 7}}, {0, 0.5f, 7}},
        OperatorCase{"Relu6", unary(BuiltinOperator::RELU6), {{-1, 0.5f, 7}}, {0, 0.5f, 6}},
        // A computed tensor read by a later operator twice over.
        OperatorCase{"ComputedTensorReadTwice",
                     [](TfliteModelWriter& w) {
                         const int in = w.input({3});
                         const int positive = w.tensor({3});
                         // The same computed tensor feeds both inputs of ADD: RELU of (-1, 2, 3)
                         // is (0, 2, 3), doubled to (0, 4, 6).
                         w.op(BuiltinOperator::RELU, {in}, {positive});
                         w.outputs = {w.tensor({3})};
                         w.op(BuiltinOperator::ADD, {positive, positive}, w.outputs);
                     },
                     {{-1, 2, 3}},
                     {0, 4, 6}},
        // One constant as a convolution's bias and as an addend: 2 x + 3, then + 3.
        OperatorCase{"ConstantAsBiasAndAsData",
                     [](TfliteModelWriter& w) {
                         const int in = w.input({1, 1, 2, 1});
                         const int filter = w.constant({1, 1, 1, 1}, {2});
                         // Worked: 2 x 5 + 3 = 13, then + 3 = 16; 2 x -1 + 3 = 1, then + 3 = 4.
                         const int three = w.constant({1}, {3});
                         const int convolved = w.tensor({1, 1, 2, 1});
                         w.op(BuiltinOperator::CONV_2D, {in, filter, three}, {convolved},
                              test::conv2dOptions(Padding::VALID, 1, 1));
                         w.outputs = {w.tensor({1, 1, 2, 1})};
                         w.op(BuiltinOperator::ADD, {convolved, three}, w.outputs);
                     },
                     {{5, -1}},
                     {16, 4}}),
    [](const testing::TestParamInfo<OperatorCase>& info) { return info.param.name; });

// input [1, 4, 4, 1] -> CONV_2D 3 x 3 stride 2 SAME with bias -> output [1, 2, 2, 1]; every
// refusal below spoils one thing of it or of a graph built the same way.
TfliteModelWriter convolution() {
    // Tensors are input 0, filter 1, bias 2 and output 3; the spoiling edits below index them by
    // these numbers.
    TfliteModelWriter w;
    const int in = w.input({1, 4, 4, 1});
    const int filter = w.constant({1, 3, 3, 1}, std::vector<float>(9, 1.0f));
    const int bias = w.constant({1}, {0.5f});
    w.outputs = {w.tensor({1, 2, 2, 1})};
    w.op(BuiltinOperator::CONV_2D, {in, filter, bias}, w.outputs, test::conv2dOptions(Padding::SAME, 2, 2));
    return w;
}

// input [3] -> RELU -> t1 [3] -> RELU -> t2 [3] (the output).
TfliteModelWriter reluChain() {
    // Tensors are input 0, middle 1 and output 2; operators 0 and 1 are the two RELUs.
    TfliteModelWriter w;
    const int in = w.input({3});
    const int middle = w.tensor({3});
    w.op(BuiltinOperator::RELU, {in}, {middle});
    w.outputs = {w.tensor({3})};
    w.op(BuiltinOperator::RELU, {middle}, w.outputs);
    return w;
}

struct GraphRefusal {
    std::string name;
    std::function<TfliteModelWriter()> build;
};

class XnnpackRefusal : public testing::TestWithParam<GraphRefusal> {};

// The model itself reads: what the runner refuses is the graph's meaning.
TEST_P(XnnpackRefusal, GivesNoRunner) {
    // Each case builds a new writer, so no edit carries over from one case to another.
    const TfliteModelWriter w = GetParam().build();
    const auto model = TfliteModel::fromBuffer(test::shareBytes(w.finish()));
    // The model must read, so the refusal comes from XnnpackRunner::create and not from the
    // format.
    ASSERT_TRUE(model);
    EXPECT_FALSE(XnnpackRunner::create(model, 1));
}

template <typename Spoil>
std::function<TfliteModelWriter()> spoiled(TfliteModelWriter (*make)(), Spoil spoil) {
    // make and spoil are captured by value. Each call makes a new graph and applies the one edit.
    return [=] {
        TfliteModelWriter w = make();
        spoil(w);
        return w;
    };
}

INSTANTIATE_TEST_SUITE_P(
    Graphs, XnnpackRefusal,
    testing::Values(
        GraphRefusal{"UnsupportedOperator",
                spoiled(reluChain, [](TfliteModelWriter& w) { w.operators[1].code = BuiltinOperator(25); })},
        GraphRefusal{"CustomOperator", spoiled(reluChain, [](TfliteModelWriter& w) {
                    // Both code fields get the same value, so the larger-of-the-two rule gives
                    // this code either way.
                    w.operators[1].code = BuiltinOperator(32);
                    w.operators[1].deprecatedCode = 32;
                })},
        GraphRefusal{"TanhActivation", spoiled(convolution, [](TfliteModelWriter& w) {
                    // Only the fused activation differs from the graph the runner accepts.
                    w.operators[0].options = test::conv2dOptions(Padding::SAME, 2, 2, ActivationFunctionType::TANH);
                })},
        GraphRefusal{"Uint8Input",
                spoiled(reluChain, [](TfliteModelWriter& w) { w.tensors[0].type = tflite::TensorType::UINT8; })},
        GraphRefusal{"Int32Intermediate",
                spoiled(reluChain, [](TfliteModelWriter& w) { w.tensors[1].type = tflite::TensorType::INT32; })},
        GraphRefusal{"NoOutputs", spoiled(reluChain, [](TfliteModelWriter& w) { w.outputs.clear(); })},
        GraphRefusal{"NoInputs", spoiled(reluChain, [](TfliteModelWriter& w) { w.inputs.clear(); })},
        GraphRefusal{"OutputNeverComputed", spoiled(reluChain, [](TfliteModelWriter& w) { w.operators.pop_back(); })},
        GraphRefusal{"InputIsAlsoOutput", spoiled(reluChain, [](TfliteModelWriter& w) { w.outputs.push_back(0); })},
        GraphRefusal{"OutputListedTwice", spoiled(reluChain, [](TfliteModelWriter& w) { w.outputs.push_back(2); })},
        GraphRefusal{"ConstantOutput", spoiled(convolution, [](TfliteModelWriter& w) { w.outputs = {1}; })},
        GraphRefusal{"OperatorWritesAGraphInput",
                spoiled(reluChain, [](TfliteModelWriter& w) { w.operators[1].outputs = {0}; })},
        GraphRefusal{"TensorComputedTwice",
                spoiled(reluChain, [](TfliteModelWriter& w) { w.operators[1].outputs = {1}; })},
        GraphRefusal{"TensorReadBeforeItIsComputed",
                spoiled(reluChain, [](TfliteModelWriter& w) { std::swap(w.operators[0], w.operators[1]); })},
        GraphRefusal{"TooManyInputs", spoiled(reluChain, [](TfliteModelWriter& w) { w.operators[1].inputs = {1, 1}; })},
        GraphRefusal{"OutputShapeDiffers",
                spoiled(convolution, [](TfliteModelWriter& w) { w.tensors[3].shape = {1, 2, 2, 2}; })},
        GraphRefusal{"OutputRankDiffers", spoiled(reluChain, [](TfliteModelWriter& w) { w.tensors[2].shape = {1, 3}; })},
        GraphRefusal{"FilterNotConstant", spoiled(convolution, [](TfliteModelWriter& w) {
                    // Buffer 0 gives the filter no data. Listing it as a graph input keeps the
                    // model readable, so the filter's values would come in at run time.
                    w.tensors[1].buffer = 0;
                    w.inputs.push_back(1);
                })},
        GraphRefusal{"FilterLeftOut", spoiled(convolution, [](TfliteModelWriter& w) { w.operators[0].inputs[1] = -1; })},
        GraphRefusal{"FilterChannelsDifferFromInput", spoiled(convolution, [](TfliteModelWriter& w) {
                    // The input now has 3 channels, while the filter's last axis, its input depth,
                    // stays 1.
                    w.tensors[0].shape = {1, 4, 4, 3};
                })},
        GraphRefusal{"BiasLengthDiffers", spoiled(convolution, [](TfliteModelWriter& w) {
                    // The bias is resized to 8 bytes so its two floats still read, but the filter
                    // has one output channel.
                    w.tensors[2].shape = {2};
                    w.buffers[w.tensors[2].buffer].resize(8);
                })},
        GraphRefusal{"ConvolutionWithoutOptions",
                spoiled(convolution, [](TfliteModelWriter& w) { w.operators[0].options = {}; })},
        GraphRefusal{"OptionsOfAnotherOperator", spoiled(convolution, [](TfliteModelWriter& w) {
                    // Pool options on a CONV_2D are refused rather than read as convolution
                    // options.
                    w.operators[0].options = test::poolOptions(Padding::SAME, 2, 2, 3, 3);
                })},
        GraphRefusal{"ZeroStride", spoiled(convolution, [](TfliteModelWriter& w) {
                    w.operators[0].options = test::conv2dOptions(Padding::SAME, 0, 2);
                })},
        GraphRefusal{"ValidWindowLargerThanInput", spoiled(convolution, [](TfliteModelWriter& w) {
                    // A 3 x 3 window over a 2 x 2 input with VALID padding leaves no window
                    // position; the output is shrunk so only the window is at odds.
                    w.tensors[0].shape = {1, 2, 2, 1};
                    w.tensors[3].shape = {1, 1, 1, 1};
                    w.operators[0].options = test::conv2dOptions(Padding::VALID, 2, 2);
                })},
        GraphRefusal{"DilatedWindowBeyondAnyTensor", spoiled(convolution, [](TfliteModelWriter& w) {
                    // Dilation 2^25 spreads the three taps over (3 - 1) x 2^25 + 1 = 2^26 + 1
                    // positions.
                    w.operators[0].options =
                        test::conv2dOptions(Padding::SAME, 2, 2, ActivationFunctionType::NONE, 1 << 25, 1);
                })},
        GraphRefusal{"PoolWindowFarWiderThanItsInput",
                [] {
                    // The pooling window is 10 wide under SAME padding over a 4 x 4 input, keeping
                    // the output at 4 x 4.
                    TfliteModelWriter w;
                    const int in = w.input({1, 4, 4, 1});
                    w.outputs = {w.tensor({1, 4, 4, 1})};
                    w.op(BuiltinOperator::AVERAGE_POOL_2D, {in}, w.outputs,
                         test::poolOptions(Padding::SAME, 1, 1, 10, 1));
                    return w;
                }},
        // 2^22 outputs of 7744 multiply-adds each, in 25 M floats of memory.
        GraphRefusal{"WorkBeyondTheBudget",
                [] {
                    // Worked: 256 x 256 x 64 = 2^22 outputs times 11 x 11 x 64 = 7744 makes
                    // 32,480,690,176 multiply-adds. All the filter's weights are zero.
                    TfliteModelWriter w;
                    const int in = w.input({1, 256, 256, 64});
                    const int filter = w.constant({64, 11, 11, 64}, std::vector<float>(64 * 121 * 64, 0.0f));
                    w.outputs = {w.tensor({1, 256, 256, 64})};
                    w.op(BuiltinOperator::CONV_2D, {in, filter}, w.outputs, test::conv2dOptions(Padding::SAME, 1, 1));
                    return w;
                }},
        // The memory budget: each graph holds more than the runner may, and would fit if the
        // part it names were not counted.
        GraphRefusal{"GraphInputsBeyondTheMemoryBudget",
                [] {
                    TfliteModelWriter w;
                    // Four inputs of 4096 x 4096 = 2^24 floats each. ADD reads only inputs 0 and
                    // 1, so inputs 2 and 3 are held without being read.
                    for (int i = 0; i < 4; ++i) {
                        w.input({4096, 4096});
                    }
                    w.outputs = {w.tensor({4096, 4096})};
                    w.op(BuiltinOperator::ADD, {0, 1}, w.outputs);
                    return w;
                }},
        GraphRefusal{"ComputedTensorsBeyondTheMemoryBudget",
                [] {
                    TfliteModelWriter w;
                    // A chain of three RELUs: one input and three computed tensors, each of 2^24
                    // floats.
                    int last = w.input({4096, 4096});
                    for (int i = 0; i < 3; ++i) {
                        const int next = w.tensor({4096, 4096});
                        w.op(BuiltinOperator::RELU, {last}, {next});
                        last = next;
                    }
                    w.outputs = {last};
                    return w;
                }},
        // K floats of constant read as data, copied once, beside (budget - 1.5 K) of input.
        GraphRefusal{"ConstantCopiesBeyondTheMemoryBudget",
                [] {
                    constexpr int kConstant = 1 << 19;
                    TfliteModelWriter w;
                    // Worked with K = 2^19: an input of budget - 1.5 K, one copy of K and an
                    // output of K add up to budget + K / 2. That is 262,144 floats over, with the
                    // constant feeding both ADD inputs yet copied once.
                    w.input({static_cast<int>(XnnpackRunner::kMaxHeldFloats - kConstant - kConstant / 2)});
                    const int constant = w.constant({kConstant}, std::vector<float>(kConstant, 1.0f));
                    w.outputs = {w.tensor({kConstant})};
                    w.op(BuiltinOperator::ADD, {constant, constant}, w.outputs);
                    return w;
                }},
        // A single output of D weights, packed into a tile of 16 outputs, beside (budget - 9 D).
        GraphRefusal{"PackedWeightsBeyondTheMemoryBudget",
                [] {
                    constexpr int kDepth = 1 << 18;
                    TfliteModelWriter w;
                    // The tile is 16 x 2^18 = 2^22 floats. The first input takes up memory only;
                    // the operator reads the second.
                    w.input({static_cast<int>(XnnpackRunner::kMaxHeldFloats - 9 * kDepth)});
                    const int in = w.input({1, kDepth});
                    const int weights = w.constant({1, kDepth}, std::vector<float>(kDepth, 1.0f));
                    w.outputs = {w.tensor({1, 1})};
                    w.op(BuiltinOperator::FULLY_CONNECTED, {in, weights}, w.outputs,
                         test::fullyConnectedOptions(ActivationFunctionType::NONE, false));
                    return w;
                }},
        // A 7 x 7 window over P pixels: 49 pointers (98 floats) per pixel, beside (budget - 51 P).
        GraphRefusal{"WindowPointersBeyondTheMemoryBudget",
                [] {
                    constexpr int kPixels = 512 * 512;
                    TfliteModelWriter w;
                    // With P = 2^18, the second input and the output take P each and the pointers
                    // 98 P. That is 100 P against a gap of 51 P, or 49 P = 12,845,056 floats over.
                    w.input({static_cast<int>(XnnpackRunner::kMaxHeldFloats - 51 * kPixels)});
                    const int in = w.input({1, 512, 512, 1});
                    const int filter = w.constant({1, 7, 7, 1}, std::vector<float>(49, 1.0f));
                    w.outputs = {w.tensor({1, 512, 512, 1})};
                    w.op(BuiltinOperator::CONV_2D, {in, filter}, w.outputs, test::conv2dOptions(Padding::SAME, 1, 1));
                    return w;
                }},
        // Resizing to P pixels: 8 floats of pointers and 2 of weights per pixel, beside (budget
        // - 10 P).
        GraphRefusal{"ResizeBuffersBeyondTheMemoryBudget",
                [] {
                    constexpr int kPixels = 1024 * 1024;
                    TfliteModelWriter w;
                    // With P = 2^20, the output takes P and the buffers 10 P against a gap of 10
                    // P. The 2 x 2 input adds 4 more floats.
                    w.input({static_cast<int>(XnnpackRunner::kMaxHeldFloats - 10 * kPixels)});
                    const int in = w.input({1, 2, 2, 1});
                    const int size = w.integers({2}, {1024, 1024});
                    w.outputs = {w.tensor({1, 1024, 1024, 1})};
                    w.op(BuiltinOperator::RESIZE_BILINEAR, {in, size}, w.outputs,
                         test::resizeBilinearOptions(false, false));
                    return w;
                }},
        GraphRefusal{"WindowOnARank3Input", spoiled(convolution, [](TfliteModelWriter& w) {
                    // A rank-3 input [4, 4, 1] reaches an operator that slides a 2-D window.
                    w.tensors[0].shape = {4, 4, 1};
                })},
        GraphRefusal{"DepthwiseMultiplierDiffers",
                [] {
                    TfliteModelWriter w;
                    const int in = w.input({1, 1, 1, 2});
                    // The filter has 4 channels, but 2 input channels times multiplier 1 make 2.
                    const int filter = w.constant({1, 1, 1, 4}, {1, 2, 3, 4});
                    w.outputs = {w.tensor({1, 1, 1, 4})};
                    w.op(BuiltinOperator::DEPTHWISE_CONV_2D, {in, filter}, w.outputs,
                         test::depthwiseOptions(Padding::VALID, 1, 1, 1));
                    return w;
                }},
        GraphRefusal{"ShuffledWeights",
                [] {
                    TfliteModelWriter w;
                    const int in = w.input({1, 3});
                    // Only the last option argument, 1, differs from the fully connected graphs
                    // the runner accepts.
                    const int weights = w.constant({2, 3}, std::vector<float>(6, 1.0f));
                    w.outputs = {w.tensor({1, 2})};
                    w.op(BuiltinOperator::FULLY_CONNECTED, {in, weights}, w.outputs,
                         test::fullyConnectedOptions(ActivationFunctionType::NONE, false, 1));
                    return w;
                }},
        GraphRefusal{"BroadcastOfUnequalExtents",
                [] {
                    TfliteModelWriter w;
                    const int a = w.input({2, 3});
                    // [2] lines up with the last axis, of extent 3, of [2, 3], and neither extent
                    // is 1.
                    const int b = w.input({2});
                    w.outputs = {w.tensor({2, 3})};
                    w.op(BuiltinOperator::ADD, {a, b}, w.outputs);
                    return w;
                }},
        GraphRefusal{"MeanOverChannels",
                [] {
                    TfliteModelWriter w;
                    const int in = w.input({1, 2, 2, 2});
                    // Axis 3 is the channel axis of [1, 2, 2, 2]; the output shape matches
                    // averaging over height and channels.
                    const int axes = w.integers({2}, {1, 3});
                    w.outputs = {w.tensor({1, 2})};
                    w.op(BuiltinOperator::MEAN, {in, axes}, w.outputs);
                    return w;
                }},
        GraphRefusal{"MeanAxisRepeated",
                [] {
                    TfliteModelWriter w;
                    const int in = w.input({1, 2, 2, 2});
                    // The same axis listed twice, with the output shaped as if both height and
                    // width were reduced.
                    const int axes = w.integers({2}, {1, 1});
                    w.outputs = {w.tensor({1, 2})};
                    w.op(BuiltinOperator::MEAN, {in, axes}, w.outputs);
                    return w;
                }},
        GraphRefusal{"NegativePadding",
                [] {
                    TfliteModelWriter w;
                    const int in = w.input({1, 2});
                    // Axis 1 gets 2 before and -1 after: 2 + 2 - 1 = 3 matches the declared
                    // output, so only the negative value is refused.
                    const int paddings = w.integers({2, 2}, {0, 0, 2, -1});
                    w.outputs = {w.tensor({1, 3})};
                    w.op(BuiltinOperator::PAD, {in, paddings}, w.outputs);
                    return w;
                }},
        GraphRefusal{"ReshapeChangesTheCount",
                [] {
                    TfliteModelWriter w;
                    const int in = w.input({1, 6});
                    // No shape tensor and no options, and 6 elements cannot become 4.
                    w.outputs = {w.tensor({4})};
                    w.op(BuiltinOperator::RESHAPE, {in}, w.outputs);
                    return w;
                }},
        GraphRefusal{"ReshapeArgumentDisagreesWithOutput",
                [] {
                    TfliteModelWriter w;
                    const int in = w.input({1, 6});
                    // The argument [3, 2] has the same count, 6, as the output [2, 3] but another
                    // shape.
                    const int shape = w.integers({2}, {3, 2});
                    w.outputs = {w.tensor({2, 3})};
                    w.op(BuiltinOperator::RESHAPE, {in, shape}, w.outputs);
                    return w;
                }},
        GraphRefusal{"ResizeAligningCornersAndHalfPixels",
                [] {
                    TfliteModelWriter w;
                    const int in = w.input({1, 1, 2, 1});
                    const int size = w.integers({2}, {1, 4});
                    w.outputs = {w.tensor({1, 1, 4, 1})};
                    // Aligned corners and half-pixel centres are each accepted alone in the
                    // operator suite; together they are refused.
                    w.op(BuiltinOperator::RESIZE_BILINEAR, {in, size}, w.outputs,
                         test::resizeBilinearOptions(true, true));
                    return w;
                }}),
    [](const testing::TestParamInfo<GraphRefusal>& info) { return info.param.name; });

// The memory budget leaves room for the networks object keypoint models are: a MobileNet at
// full width over a 640 x 480 colour image sets up.
TEST(XnnpackRunner, AFullWidthMobileNetOverA640By480ImageFitsTheMemoryBudget) {
    // 480 high, 640 wide and width multiplier 1.0; the input dims confirm the NHWC order [1, 480,
    // 640, 3].
    const auto model = TfliteModel::fromBuffer(test::shareBytes(test::mobileNetModel(480, 640, 1.0)));
    ASSERT_TRUE(model);
    const auto runner = XnnpackRunner::create(model, 1);
    ASSERT_TRUE(runner);
    EXPECT_EQ(runner->inputs()[0].dims, (std::vector<std::int32_t>{1, 480, 640, 3}));
}

TEST(XnnpackRunner, KeepsItsTensorsAcrossInvocations) {
    const auto runner = runnerOf(reluChain());
    ASSERT_TRUE(runner);
    float* input = runner->inputData(0);
    const float* output = runner->outputData(0);
    ASSERT_NE(input, nullptr);
    ASSERT_NE(output, nullptr);
    // Index 1 is past the one input and the one output, and gives null.
    EXPECT_EQ(runner->inputData(1), nullptr);
    EXPECT_EQ(runner->outputData(1), nullptr);
    for (float value : {-2.0f, 5.0f}) {
        std::fill(input, input + 3, value);
        ASSERT_TRUE(runner->invoke());
        // Buffers stay where they were, so pointers taken once before the first invoke can be
        // reused for every run.
        EXPECT_EQ(runner->inputData(0), input);
        EXPECT_EQ(runner->outputData(0), output);
        EXPECT_EQ(output[2], std::max(value, 0.0f));
    }
}

// A convolution wide enough to be split among threads gives the same numbers on four threads.
TEST(XnnpackRunner, FourThreadsComputeWhatOneDoes) {
    TfliteModelWriter w;
    // 32 x 32 pixels times 16 output channels make 16,384 outputs. Both runners get the same
    // seeded filter, bias and image.
    const int in = w.input({1, 32, 32, 8});
    const int filter = w.constant({16, 3, 3, 8}, test::seededValues(16 * 9 * 8, 1, 0.5f));
    const int bias = w.constant({16}, test::seededValues(16, 2, 0.5f));
    w.outputs = {w.tensor({1, 32, 32, 16})};
    w.op(BuiltinOperator::CONV_2D, {in, filter, bias}, w.outputs, test::conv2dOptions(Padding::SAME, 1, 1));
    const auto one = runnerOf(w, 1);
    const auto four = runnerOf(w, 4);
    ASSERT_TRUE(one);
    ASSERT_TRUE(four);
    const std::vector<float> image = test::seededValues(32 * 32 * 8, 3, 1.0f);
    std::copy(image.begin(), image.end(), one->inputData(0));
    std::copy(image.begin(), image.end(), four->inputData(0));
    ASSERT_TRUE(one->invoke());
    ASSERT_TRUE(four->invoke());
    for (std::size_t i = 0; i < one->outputs()[0].elementCount(); ++i) {
        // ASSERT stops at the first mismatch, with the element index in the message.
        ASSERT_NEAR(one->outputData(0)[i], four->outputData(0)[i], 1e-5f) << i;
    }
}

}  // namespace
}  // namespace keldra
