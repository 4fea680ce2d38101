#pragma once

#include "engine/nn/Types.h"

namespace MiniDNN {

// The hyperbolic tangent, element by element (Eigen's vectorised form).
struct Tanh {
    static const char* name() { return "Tanh"; }
    // A gets Z's size.
    static void activate(const Matrix& Z, Matrix& A);
    // G, the derivative of the loss by Z, from F, the derivative by A; G gets Z's size and may
    // be Z itself.
    static void apply_jacobian(const Matrix& Z, const Matrix& A, const Matrix& F, Matrix& G);
};

}  // namespace MiniDNN
