/*
 * Checks that TfliteModel::fromBuffer turns the bytes a TfliteModelWriter produces into tensors,
 * constant data, operators and graph inputs and outputs, and that it gives no model when a header
 * field, list, shape, buffer or index is spoiled. Most tests start from smallModel, change one
 * field of the writer and read the result again through read. Each refusal case therefore differs
 * from an accepted model by a single edit, so the edit is the only thing that can explain the
 * refusal.
 */
#include "engine/inference/TfliteModel.h"

#include "tests/engine/inference/support/TfliteModelWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace keldra {
namespace {

using test::TfliteModelWriter;
using tflite::BuiltinOperator;

// input [1, 2, 2, 1] -> RESHAPE (shape argument) -> [4] -> ADD constant -> output [4].
TfliteModelWriter smallModel() {
    // Tensors are numbered in the order they are added: input 0, shape 1, flat 2, offsets 3 and
    // output 4. The checks and the spoiling edits below index them by these numbers.
    TfliteModelWriter w;
    const int in = w.input({1, 2, 2, 1});
    const int shape = w.integers({1}, {4});
    const int flat = w.tensor({4});
    w.op(BuiltinOperator::RESHAPE, {in, shape}, {flat});
    const int offsets = w.constant({4}, {1.0f, 2.0f, 3.0f, 4.0f});
    const int out = w.tensor({4});
    w.op(BuiltinOperator::ADD, {flat, offsets}, {out}, test::addOptions(tflite::ActivationFunctionType::RELU));
    w.outputs = {out};
    return w;
}

// finish serialises the writer and the bytes go straight to fromBuffer; a null result means the
// reader refused them.
std::shared_ptr<const TfliteModel> read(const TfliteModelWriter& w) {
    return TfliteModel::fromBuffer(test::shareBytes(w.finish()));
}

TEST(TfliteModel, ReadsThePrimaryGraph) {
    const auto model = read(smallModel());
    ASSERT_TRUE(model);
    ASSERT_EQ(model->tensors().size(), 5u);
    EXPECT_EQ(model->inputs(), std::vector<std::int32_t>{0});
    EXPECT_EQ(model->outputs(), std::vector<std::int32_t>{4});

    // A graph input carries no constant data, so its data pointer stays null, unlike the shape and
    // offsets tensors checked next.
    const TfliteModel::Tensor& input = model->tensors()[0];
    EXPECT_EQ(input.desc.type, TensorDesc::kFloat32);
    EXPECT_EQ(input.desc.dims, (std::vector<std::int32_t>{1, 2, 2, 1}));
    EXPECT_EQ(input.desc.quantization, TensorDesc::kNoQuantization);
    EXPECT_EQ(input.data, nullptr);

    const TfliteModel::Tensor& shape = model->tensors()[1];
    EXPECT_EQ(shape.desc.type, TensorDesc::kInt32);
    ASSERT_NE(shape.data, nullptr);
    std::int32_t four = 0;
    // Copied out with memcpy so that the check does not depend on how the constant's data pointer
    // is aligned.
    std::memcpy(&four, shape.data, sizeof four);
    EXPECT_EQ(four, 4);

    const TfliteModel::Tensor& offsets = model->tensors()[3];
    ASSERT_NE(offsets.data, nullptr);
    float values[4];
    std::memcpy(values, offsets.data, sizeof values);
    EXPECT_EQ(values[3], 4.0f);

    ASSERT_EQ(model->operators().size(), 2u);
    EXPECT_EQ(model->operators()[0].code, static_cast<std::int32_t>(BuiltinOperator::RESHAPE));
    EXPECT_EQ(model->operators()[0].inputs, (std::vector<std::int32_t>{0, 1}));
    EXPECT_EQ(model->operators()[1].code, static_cast<std::int32_t>(BuiltinOperator::ADD));
    EXPECT_EQ(model->operators()[1].outputs, std::vector<std::int32_t>{4});
    ASSERT_NE(model->operators()[1].table, nullptr);
    EXPECT_EQ(model->operators()[1].table->builtin_options_as_AddOptions()->fused_activation_function(),
              tflite::ActivationFunctionType::RELU);
}

TEST(TfliteModel, ReportsQuantizedTensorsAndOmittedInputs) {
    TfliteModelWriter w = smallModel();
    w.tensors[0].type = tflite::TensorType::UINT8;
    w.tensors[0].quantized = true;
    // -1 marks an omitted optional input and is kept as it is; OperatorInputBelowOmitted shows
    // that -2 is refused.
    w.operators[0].inputs = {0, -1};
    const auto model = read(w);
    ASSERT_TRUE(model);
    EXPECT_EQ(model->tensors()[0].desc.type, TensorDesc::kUInt8);
    EXPECT_EQ(model->tensors()[0].desc.quantization, TensorDesc::kAffineQuantization);
    EXPECT_EQ(model->operators()[0].inputs, (std::vector<std::int32_t>{0, -1}));
}

// Files from before the operator code was widened keep it in the narrow field only; newer files
// may hold codes above 127 in the wide field only.
TEST(TfliteModel, TakesTheLargerOfTheTwoCodeFields) {
    struct Case {
        std::int8_t narrow;
        std::int32_t wide;
        std::int32_t code;
    };
    // Worked: narrow 22 with wide 0 gives 22, and narrow 0 with wide 22 gives 22. Narrow 127, the
    // largest an int8 holds, with wide 145 gives 145. Neither field alone decides the code.
    for (const Case& c : {Case{22, 0, 22}, Case{0, 22, 22}, Case{127, 145, 145}}) {
        TfliteModelWriter w = smallModel();
        w.operators[0].deprecatedCode = c.narrow;
        w.operators[0].code = static_cast<BuiltinOperator>(c.wide);
        const auto model = read(w);
        ASSERT_TRUE(model);
        EXPECT_EQ(model->operators()[0].code, c.code) << int(c.narrow) << " / " << c.wide;
    }
}

// One named edit; the name becomes the generated test's suffix.
struct Refusal {
    std::string name;
    std::function<void(TfliteModelWriter&)> spoil;
};

class TfliteModelRefusal : public testing::TestWithParam<Refusal> {};

// The unspoiled model is read first, so a refusal afterwards can only come from the edit.
TEST_P(TfliteModelRefusal, GivesNoModel) {
    TfliteModelWriter w = smallModel();
    ASSERT_TRUE(read(w));
    GetParam().spoil(w);
    EXPECT_FALSE(read(w));
}

// Tensor 2 is flat and tensor 4 the output. 8192 x 8193 is 8192 elements more than 8192 x 8192 =
// 2^26. Buffer lengths 12 and 20 sit one four-byte element either side of 16. Buffer index 9,
// operator-code index 2 and tensor index 5 each lie past the end of their lists.
INSTANTIATE_TEST_SUITE_P(
    Spoiled, TfliteModelRefusal,
    testing::Values(Refusal{"OtherIdentifier", [](TfliteModelWriter& w) { w.identifier = "TFL2"; }},
                    Refusal{"OtherVersion", [](TfliteModelWriter& w) { w.version = 2; }},
                    Refusal{"NoGraph", [](TfliteModelWriter& w) { w.writeSubgraph = false; }},
                    Refusal{"NoBufferList", [](TfliteModelWriter& w) { w.writeBuffers = false; }},
                    Refusal{"ZeroDimension", [](TfliteModelWriter& w) { w.tensors[2].shape = {0}; }},
                    Refusal{"NegativeDimension",
                            [](TfliteModelWriter& w) {
                                w.tensors[0].shape = {1, -2, 2, 1};
                            }},
                    Refusal{"TooManyElements",
                            [](TfliteModelWriter& w) {
                                w.tensors[4].shape = {8192, 8193};
                            }},
                    Refusal{"ConstantShorterThanItsShape", [](TfliteModelWriter& w) { w.buffers[2].resize(12); }},
                    Refusal{"ConstantLongerThanItsShape", [](TfliteModelWriter& w) { w.buffers[2].resize(20); }},
                    Refusal{"ConstantOfUnsizedType",
                            [](TfliteModelWriter& w) { w.tensors[3].type = static_cast<tflite::TensorType>(5); }},
                    Refusal{"BufferIndexPastTheList", [](TfliteModelWriter& w) { w.tensors[3].buffer = 9; }},
                    Refusal{"OperatorCodeIndexPastTheList",
                            [](TfliteModelWriter& w) { w.operators[1].opcodeIndex = 2; }},
                    Refusal{"OperatorInputPastTheTensors", [](TfliteModelWriter& w) { w.operators[1].inputs[1] = 5; }},
                    Refusal{"OperatorInputBelowOmitted", [](TfliteModelWriter& w) { w.operators[1].inputs[1] = -2; }},
                    Refusal{"OperatorOutputOmitted", [](TfliteModelWriter& w) { w.operators[1].outputs[0] = -1; }},
                    Refusal{"GraphInputPastTheTensors", [](TfliteModelWriter& w) { w.inputs = {5}; }},
                    Refusal{"GraphOutputNegative", [](TfliteModelWriter& w) { w.outputs = {-1}; }}),
    [](const testing::TestParamInfo<Refusal>& info) { return info.param.name; });

// A buffer of only four bytes is too short to hold a model, even when those bytes spell the
// identifier.
TEST(TfliteModel, RefusesNoBytesAndTooFewBytes) {
    EXPECT_FALSE(TfliteModel::fromBuffer(nullptr));
    EXPECT_FALSE(TfliteModel::fromBuffer(test::shareBytes({})));
    EXPECT_FALSE(TfliteModel::fromBuffer(test::shareBytes({'T', 'F', 'L', '3'})));
}

}  // namespace
}  // namespace keldra
