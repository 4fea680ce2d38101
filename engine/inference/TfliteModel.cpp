/*
 * Turns untrusted bytes into a TfliteModel: verify the flat buffer, check the schema version, then
 * read the first subgraph's tensors, operators and input and output index lists. Tensors are read
 * first because their count bounds every operator and graph index that follows. Each helper fills
 * its target in place and returns false at the first bad field, and any false makes fromBuffer
 * return null. The finished model keeps the shared bytes, since tensor data and operator tables
 * point into them.
 */
#include "engine/inference/TfliteModel.h"

#include "engine/inference/TfliteSchema_generated.h"

#include <algorithm>
#include <utility>

namespace keldra {

namespace {

// Bytes per element of the types a constant tensor may have; 0 for the others.
std::size_t elementSize(std::int32_t type) {
    switch (static_cast<tflite::TensorType>(type)) {
    case tflite::TensorType::FLOAT32:
    case tflite::TensorType::INT32:
        return 4;
    case tflite::TensorType::FLOAT16:
    case tflite::TensorType::INT16:
        return 2;
    case tflite::TensorType::UINT8:
    case tflite::TensorType::INT8:
    case tflite::TensorType::BOOL:
        return 1;
    case tflite::TensorType::INT64:
        return 8;
    default:
        return 0;
    }
}

// Rejects negatives before the unsigned cast, so -1 cannot wrap to a huge index that passes.
bool indexIn(std::int64_t index, std::size_t count) {
    return index >= 0 && static_cast<std::uint64_t>(index) < count;
}

// Operators mark an optional input they leave out with this index.
constexpr std::int32_t kOmitted = -1;

// Copies a stored index list, refusing an index outside [0, count) other than kOmitted where
// that is allowed.
bool readIndices(const flatbuffers::Vector<std::int32_t>* stored, bool omittedAllowed, std::size_t count,
                 std::vector<std::int32_t>& indices) {
    indices.clear();
    if (stored == nullptr) {
        return true;
    }
    indices.reserve(stored->size());
    for (std::int32_t index : *stored) {
        // Only -1 may lie outside the range, and only where omittedAllowed is set: operator
        // inputs, never operator outputs or graph lists.
        if (!indexIn(index, count) && !(omittedAllowed && index == kOmitted)) {
            return false;
        }
        indices.push_back(index);
    }
    return true;
}

bool readTensor(const tflite::Tensor& stored, const flatbuffers::Vector<flatbuffers::Offset<tflite::Buffer>>& buffers,
                TfliteModel::Tensor& tensor) {
    TensorDesc& desc = tensor.desc;
    desc.type = static_cast<std::int32_t>(stored.type());
    std::size_t elements = 1;
    if (const auto* shape = stored.shape()) {
        desc.dims.reserve(shape->size());
        for (std::int32_t d : *shape) {
            // Divides instead of multiplying so the check cannot overflow: for [1024, 1024, 64]
            // the last test is 64 > 2^26 / 2^20 = 64, false, giving 2^26 elements; a further
            // dimension of 2 fails because 2 > 1.
            if (d <= 0 || static_cast<std::size_t>(d) > TfliteModel::kMaxTensorElements / elements) {
                return false;
            }
            elements *= static_cast<std::size_t>(d);
            desc.dims.push_back(d);
        }
    }
    const tflite::QuantizationParameters* quantization = stored.quantization();
    const bool quantized =
        quantization != nullptr && quantization->scale() != nullptr && quantization->scale()->size() > 0;
    desc.quantization = quantized ? TensorDesc::kAffineQuantization : TensorDesc::kNoQuantization;

    if (!indexIn(stored.buffer(), buffers.size())) {
        return false;
    }
    const flatbuffers::Vector<std::uint8_t>* data = buffers.Get(stored.buffer())->data();
    // A tensor with no stored bytes is one the graph takes as input or computes, so data stays
    // null and no size check applies.
    if (data == nullptr || data->size() == 0) {
        return true;
    }
    const std::size_t size = elementSize(desc.type);
    // The bytes must match the shape exactly, e.g. a FLOAT32 [2, 3] tensor needs 24; types
    // elementSize does not list give 0 and are refused.
    if (size == 0 || data->size() != elements * size || reinterpret_cast<std::uintptr_t>(data->data()) % 4 != 0) {
        return false;
    }
    tensor.data = data->data();
    return true;
}

bool readOperator(const tflite::Operator& stored,
                  const flatbuffers::Vector<flatbuffers::Offset<tflite::OperatorCode>>* codes, std::size_t tensorCount,
                  TfliteModel::Operator& op) {
    // Without an operator_codes list no operator has a code to refer to, so the model is refused.
    if (codes == nullptr || !indexIn(stored.opcode_index(), codes->size())) {
        return false;
    }
    const tflite::OperatorCode* code = codes->Get(stored.opcode_index());
    // Files written before the code field was widened hold the code in the narrow field only.
    op.code = std::max(static_cast<std::int32_t>(code->deprecated_builtin_code()),
                       static_cast<std::int32_t>(code->builtin_code()));
    // Points into the shared bytes and stays valid while the model holds them.
    op.table = &stored;
    return readIndices(stored.inputs(), true, tensorCount, op.inputs) &&
           readIndices(stored.outputs(), false, tensorCount, op.outputs);
}

}  // namespace

std::shared_ptr<const TfliteModel> TfliteModel::fromBuffer(std::shared_ptr<const std::vector<unsigned char>> bytes) {
    // Null, empty and over-limit buffers are refused before the verifier runs.
    if (!bytes || bytes->empty() || bytes->size() >= FLATBUFFERS_MAX_BUFFER_SIZE) {
        return nullptr;
    }
    flatbuffers::Verifier verifier(bytes->data(), bytes->size());
    if (!tflite::VerifyModelBuffer(verifier)) {
        return nullptr;
    }
    // GetModel does no checks of its own, so it runs only after verification succeeded.
    const tflite::Model* stored = tflite::GetModel(bytes->data());
    if (stored->version() != kSchemaVersion || stored->subgraphs() == nullptr || stored->subgraphs()->size() == 0 ||
        stored->buffers() == nullptr) {
        return nullptr;
    }
    const tflite::SubGraph* graph = stored->subgraphs()->Get(0);

    std::shared_ptr<TfliteModel> model(new TfliteModel);
    if (const auto* tensors = graph->tensors()) {
        model->_tensors.resize(tensors->size());
        for (flatbuffers::uoffset_t i = 0; i < tensors->size(); ++i) {
            if (!readTensor(*tensors->Get(i), *stored->buffers(), model->_tensors[i])) {
                return nullptr;
            }
        }
    }
    // Operator and graph index lists are checked against this count, so every tensor has to be
    // read first.
    const std::size_t tensorCount = model->_tensors.size();
    if (const auto* operators = graph->operators()) {
        model->_operators.resize(operators->size());
        for (flatbuffers::uoffset_t i = 0; i < operators->size(); ++i) {
            if (!readOperator(*operators->Get(i), stored->operator_codes(), tensorCount, model->_operators[i])) {
                return nullptr;
            }
        }
    }
    if (!readIndices(graph->inputs(), false, tensorCount, model->_inputs) ||
        !readIndices(graph->outputs(), false, tensorCount, model->_outputs)) {
        return nullptr;
    }
    // The model keeps the bytes so the data and table pointers taken above stay valid for its
    // life.
    model->_bytes = std::move(bytes);
    return model;
}

}  // namespace keldra
