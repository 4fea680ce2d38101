#pragma once

#include "engine/inference/TensorDesc.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tflite {
struct Operator;
}

namespace keldra {

// A neural network stored in the flat-buffer model format ("TFL3"), read from bytes that come
// from outside and so are checked before anything is taken from them: the flat-buffer
// verifier over the engine's own schema (TfliteSchema.fbs), then the format version and, for
// the primary graph (the first one, the graph that runs), every index into the tensor, buffer
// and operator-code lists, every tensor's dimensions and every constant tensor's size. What
// each operator means is left to the runner that maps it.
//
// The model reads its tensors and options in place, over bytes it shares with its creator;
// the bytes stay unchanged and alive while the model or any runner made from it lives.
class TfliteModel {
public:
    // The format version this reader knows.
    static constexpr std::uint32_t kSchemaVersion = 3;
    // The most elements a tensor may have (a quarter of a gigabyte of floats): every dimension
    // positive and their product at most this.
    static constexpr std::size_t kMaxTensorElements = std::size_t(1) << 26;

    struct Tensor {
        TensorDesc desc;
        // The contents of a constant tensor, exactly its element count times its element size,
        // 4-byte aligned; null for a tensor the graph takes as input or computes.
        const unsigned char* data = nullptr;
    };

    struct Operator {
        // The format's built-in operator code (the larger of the two stored code fields).
        std::int32_t code = 0;
        // Tensor indices; -1 among the inputs marks an optional input left out.
        std::vector<std::int32_t> inputs;
        std::vector<std::int32_t> outputs;
        // The stored operator: its options, read through the schema's accessors.
        const tflite::Operator* table = nullptr;
    };

    // The checked model, or null when the bytes are not a model this reader accepts. Never
    // throws on bad bytes.
    static std::shared_ptr<const TfliteModel> fromBuffer(std::shared_ptr<const std::vector<unsigned char>> bytes);

    // The primary graph: its tensors, its operators in the order they run, and the indices of
    // its input and output tensors.
    const std::vector<Tensor>& tensors() const { return _tensors; }
    const std::vector<Operator>& operators() const { return _operators; }
    const std::vector<std::int32_t>& inputs() const { return _inputs; }
    const std::vector<std::int32_t>& outputs() const { return _outputs; }

private:
    TfliteModel() = default;

    std::shared_ptr<const std::vector<unsigned char>> _bytes;
    std::vector<Tensor> _tensors;
    std::vector<Operator> _operators;
    std::vector<std::int32_t> _inputs;
    std::vector<std::int32_t> _outputs;
};

}  // namespace keldra
