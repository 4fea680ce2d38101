/*
 * The identity activation: the output is a copy of the input, and the Jacobian passes F through
 * unchanged.
 */
#include "engine/nn/Identity.h"

namespace MiniDNN {

void Identity::activate(const Matrix& Z, Matrix& A) {
    A = Z;
}

void Identity::apply_jacobian(const Matrix&, const Matrix&, const Matrix& F, Matrix& G) {
    G = F;
}

}  // namespace MiniDNN
