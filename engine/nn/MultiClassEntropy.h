#pragma once

#include "engine/nn/Output.h"

namespace MiniDNN {

// The cross-entropy of one class per observation, P holding class probabilities (a row per
// class): D = -Y / P element-wise, or for class labels -1 / P at the label's row and 0
// elsewhere; the loss is the sum of ln(-d) over the negative entries d of D, per observation.
class MultiClassEntropy : public Output {
public:
    // Entries 0 or 1 ("[class MultiClassEntropy]: Target data should only contain zero or
    // one"), exactly one 1 per column ("... Each column of target data should only contain one
    // \"1\"").
    void check_target_data(const Matrix& target) override;
    // Labels >= 0 ("[class MultiClassEntropy]: Target data must be non-negative").
    void check_target_data(const IntegerVector& target) override;

    // Y of P's shape ("[class MultiClassEntropy]: Target data have incorrect dimension").
    void evaluate(const Matrix& prev_layer_data, const Matrix& target) override;
    // One label per column, each a row of P: longer or shorter label lists and labels of P's
    // row count or more give "... Target data have incorrect dimension", negative ones "...
    // Target data must be non-negative".
    void evaluate(const Matrix& prev_layer_data, const IntegerVector& target) override;

    const Matrix& backprop_data() const override { return _input_derivatives; }
    Scalar loss() const override;
    std::string output_type() const override { return "MultiClassEntropy"; }

private:
    Matrix _input_derivatives;
};

}  // namespace MiniDNN
