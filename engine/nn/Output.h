#pragma once

#include "engine/nn/Types.h"

#include <string>

namespace MiniDNN {

// The loss that closes a network: from the last layer's output P (one column per observation)
// and training targets, `evaluate` computes the derivative of the loss by P and the loss.
// Failures are std::invalid_argument, raised before anything changes.
class Output {
public:
    virtual ~Output() = default;

    // Accepts any target.
    virtual void check_target_data(const Matrix& target);
    // Class labels: refused here ("[class Output]: This output type cannot take class labels
    // as target data"); kinds that take them override it.
    virtual void check_target_data(const IntegerVector& target);

    virtual void evaluate(const Matrix& prev_layer_data, const Matrix& target) = 0;
    // Refused like check_target_data of class labels, unless a kind overrides it.
    virtual void evaluate(const Matrix& prev_layer_data, const IntegerVector& target);

    // The derivative of the loss by P, of P's size, from the last evaluate.
    virtual const Matrix& backprop_data() const = 0;
    virtual Scalar loss() const = 0;
    virtual std::string output_type() const = 0;
};

}  // namespace MiniDNN
