#pragma once

#include "engine/nn/Output.h"

namespace MiniDNN {

// The binary cross-entropy of targets 0 or 1. P holds probabilities, or logits (inputs of a
// sigmoid) when `logit_input` is set; the loss is computed only when `compute_loss` is set
// (otherwise it stays 0). A network reads its stored output with both options off.
class BinaryClassEntropy : public Output {
public:
    explicit BinaryClassEntropy(bool logit_input = false, bool compute_loss = false)
        : _logit_input(logit_input), _compute_loss(compute_loss) {}

    // Every entry or label must be 0 or 1 ("[class BinaryClassEntropy]: Target data should
    // only contain zero or one").
    void check_target_data(const Matrix& target) override;
    void check_target_data(const IntegerVector& target) override;

    // Y of P's shape ("[class BinaryClassEntropy]: Target data have incorrect dimension").
    void evaluate(const Matrix& prev_layer_data, const Matrix& target) override;
    // P of one row ("... Only one response variable is allowed when class labels are used as
    // target data") and one label per column ("... Target data have incorrect dimension").
    void evaluate(const Matrix& prev_layer_data, const IntegerVector& target) override;

    const Matrix& backprop_data() const override { return _input_derivatives; }
    Scalar loss() const override { return _loss_value; }
    std::string output_type() const override { return "BinaryClassEntropy"; }

private:
    // One entry: p of P and its target y (0 or 1 as a float).
    Scalar derivative(Scalar p, Scalar y) const;
    Scalar entryLoss(Scalar p, Scalar y) const;

    Matrix _input_derivatives;
    Scalar _loss_value = 0;
    bool _logit_input;
    bool _compute_loss;
};

}  // namespace MiniDNN
