#pragma once

#include "engine/inference/TensorDesc.h"

#include <cstddef>
#include <vector>

namespace keldra {

// A neural network made ready to run: its input and output tensors with their memory, and one
// forward pass over them. The tensors are allocated once; their pointers stay valid and keep
// their shapes for the runner's life, so a caller fills the inputs in place, invokes, and reads
// the outputs in place.
//
// One thread at a time: a runner's tensors are shared by every call.
class InferenceRunner {
public:
    virtual ~InferenceRunner();

    virtual const std::vector<TensorDesc>& inputs() const = 0;
    virtual const std::vector<TensorDesc>& outputs() const = 0;
    // The elements of input or output i, or null when there is no such tensor or its elements
    // are not 32-bit floats.
    virtual float* inputData(std::size_t i) = 0;
    virtual const float* outputData(std::size_t i) const = 0;
    // One forward pass from the inputs to the outputs; false when it failed, and the outputs
    // then hold nothing meaningful.
    virtual bool invoke() = 0;

protected:
    InferenceRunner() = default;
    InferenceRunner(const InferenceRunner&) = default;
    InferenceRunner& operator=(const InferenceRunner&) = default;
};

}  // namespace keldra
