#pragma once

#include "engine/nn/Output.h"

namespace MiniDNN {

// The mean squared error: D = P - Y, loss 0.5 x (sum of D's squares) / observations. Takes no
// class labels.
class RegressionMSE : public Output {
public:
    using Output::check_target_data;
    using Output::evaluate;

    // Throws "[class RegressionMSE]: Target data have incorrect dimension" unless Y has P's shape.
    void evaluate(const Matrix& prev_layer_data, const Matrix& target) override;
    const Matrix& backprop_data() const override { return _input_derivatives; }
    Scalar loss() const override;
    std::string output_type() const override { return "RegressionMSE"; }

private:
    Matrix _input_derivatives;
};

}  // namespace MiniDNN
