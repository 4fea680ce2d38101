#pragma once

#include "engine/nn/Types.h"

namespace MiniDNN {

// The rectified linear unit: A = Z where Z > 0, else 0.
struct ReLU {
    static const char* name() { return "ReLU"; }
    // A gets Z's size.
    static void activate(const Matrix& Z, Matrix& A);
    // G, the derivative of the loss by Z, from F, the derivative by A; G gets Z's size and may
    // be Z itself.
    static void apply_jacobian(const Matrix& Z, const Matrix& A, const Matrix& F, Matrix& G);
};

}  // namespace MiniDNN
