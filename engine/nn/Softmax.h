#pragma once

#include "engine/nn/Types.h"

namespace MiniDNN {

// Per column (observation): A = exp(Z - the column's largest value), divided by its sum, so
// each column sums to 1 and large values do not overflow.
struct Softmax {
    static const char* name() { return "Softmax"; }
    // A gets Z's size.
    static void activate(const Matrix& Z, Matrix& A);
    // G, the derivative of the loss by Z, from F, the derivative by A; G gets Z's size and may
    // be Z itself.
    static void apply_jacobian(const Matrix& Z, const Matrix& A, const Matrix& F, Matrix& G);
};

}  // namespace MiniDNN
