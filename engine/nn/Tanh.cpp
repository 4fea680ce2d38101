/*
 * The hyperbolic tangent activation and its backward pass.
 */
#include "engine/nn/Tanh.h"

namespace MiniDNN {

void Tanh::activate(const Matrix& Z, Matrix& A) {
    A.resize(Z.rows(), Z.cols());
    A.array() = Z.array().tanh();
}

void Tanh::apply_jacobian(const Matrix& Z, const Matrix& A, const Matrix& F, Matrix& G) {
    G.resize(Z.rows(), Z.cols());
    // The derivative 1 - tanh^2 comes from A, so Z only sets G's size.
    G.array() = (Scalar(1) - A.array().square()) * F.array();
}

}  // namespace MiniDNN
