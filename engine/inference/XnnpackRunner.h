#pragma once

#include "engine/inference/InferenceRunner.h"

#include <cstdint>
#include <memory>
#include <vector>

struct pthreadpool;
struct xnn_runtime;

namespace keldra {

class TfliteModel;

// Runs the primary graph of a checked model on XNNPACK, in 32-bit floats.
//
// Operators: CONV_2D, DEPTHWISE_CONV_2D, FULLY_CONNECTED, AVERAGE_POOL_2D, MAX_POOL_2D, MEAN
// over the two spatial axes of an NHWC tensor, ADD and MUL (with broadcasting), RESHAPE, PAD
// (zeros), RESIZE_BILINEAR, LOGISTIC, RELU and RELU6, with the fused activations NONE, RELU,
// RELU_N1_TO_1 and RELU6. Weights, biases and the shape, padding, axis and size arguments are
// constants of the model.
//
// Creation refuses a graph it cannot run exactly as the format defines it, rather than run it
// wrongly: an operator or activation outside that list, a tensor that is not a 32-bit float
// where data flows, a wrong number of inputs or outputs, missing or unfitting options, a rank
// or a size that does not follow from the operator's inputs, and a tensor read before it is
// computed or computed twice. Every declared output dimension is checked against what the
// operator computes, so the library never writes past a tensor.
//
// Creation also refuses a graph that would hold more than kMaxHeldFloats, counted from the
// graph before anything is allocated: graph inputs and outputs, the tensors computed between
// operators, copies of constants read as data, weights as the library packs them and the
// pointer buffers of windowed operators (a pointer counting as two floats). The counts are
// upper bounds of what the library allocates.
class XnnpackRunner final : public InferenceRunner {
public:
    // 2^26 floats, 256 MB. A MobileNet at full width over a 640 x 480 colour image (a
    // camera-sized keypoint network) counts about 150 MB.
    static constexpr std::int64_t kMaxHeldFloats = std::int64_t(1) << 26;

    // A runner on `threads` threads (the caller's included; below 1 counts as 1), with its
    // input and output tensors allocated, or null when the graph is refused or the library
    // cannot run on this processor. The runner keeps the model.
    static std::unique_ptr<XnnpackRunner> create(std::shared_ptr<const TfliteModel> model, int threads);
    ~XnnpackRunner() override;
    XnnpackRunner(const XnnpackRunner&) = delete;
    XnnpackRunner& operator=(const XnnpackRunner&) = delete;

    const std::vector<TensorDesc>& inputs() const override { return _inputs; }
    const std::vector<TensorDesc>& outputs() const override { return _outputs; }
    float* inputData(std::size_t i) override;
    const float* outputData(std::size_t i) const override;
    bool invoke() override;

private:
    XnnpackRunner() = default;

    std::shared_ptr<const TfliteModel> _model;
    std::vector<TensorDesc> _inputs;
    std::vector<TensorDesc> _outputs;
    // Each with the spare floats the library may read past an array's end.
    std::vector<std::vector<float>> _inputData;
    std::vector<std::vector<float>> _outputData;
    // Constants the graph reads as data while it runs (weights are packed at creation and read
    // in place): copies with the same spare floats.
    std::vector<std::vector<float>> _constants;
    pthreadpool* _threads = nullptr;
    xnn_runtime* _runtime = nullptr;
};

}  // namespace keldra
