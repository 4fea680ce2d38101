#pragma once

// A stand-in for a network: tensors of the shapes a test gives, outputs the test writes, and a
// forward pass that only counts itself and keeps a copy of the first input (unless told not
// to, for benchmarks).

#include "engine/inference/InferenceRunner.h"

#include <utility>
#include <vector>

namespace keldra::test {

inline TensorDesc floatTensor(std::vector<std::int32_t> dims) {
    TensorDesc desc;
    desc.dims = std::move(dims);
    return desc;
}

class FakeInferenceRunner : public InferenceRunner {
public:
    FakeInferenceRunner(std::vector<TensorDesc> inputs, std::vector<TensorDesc> outputs)
        : _inputs(std::move(inputs)), _outputs(std::move(outputs)) {
        for (const TensorDesc& desc : _inputs) {
            _inputData.emplace_back(desc.type == TensorDesc::kFloat32 ? desc.elementCount() : 0, 0.0f);
        }
        for (const TensorDesc& desc : _outputs) {
            _outputData.emplace_back(desc.type == TensorDesc::kFloat32 ? desc.elementCount() : 0, 0.0f);
        }
    }

    const std::vector<TensorDesc>& inputs() const override { return _inputs; }
    const std::vector<TensorDesc>& outputs() const override { return _outputs; }
    float* inputData(std::size_t i) override {
        return i < _inputs.size() && _inputs[i].type == TensorDesc::kFloat32 ? _inputData[i].data() : nullptr;
    }
    const float* outputData(std::size_t i) const override {
        return i < _outputs.size() && _outputs[i].type == TensorDesc::kFloat32 ? _outputData[i].data() : nullptr;
    }
    bool invoke() override {
        ++invocations;
        if (keepLastInput && !_inputData.empty()) {
            lastInput.assign(_inputData[0].begin(), _inputData[0].end());
        }
        return !failInvoke;
    }

    // What the network "computes".
    std::vector<float>& output(std::size_t i) { return _outputData[i]; }

    bool failInvoke = false;
    bool keepLastInput = true;
    int invocations = 0;
    std::vector<float> lastInput;

private:
    std::vector<TensorDesc> _inputs;
    std::vector<TensorDesc> _outputs;
    std::vector<std::vector<float>> _inputData;
    std::vector<std::vector<float>> _outputData;
};

}  // namespace keldra::test
