/*
 * The logistic activation and its backward pass, element by element.
 */
#include "engine/nn/Sigmoid.h"

namespace MiniDNN {

void Sigmoid::activate(const Matrix& Z, Matrix& A) {
    A.resize(Z.rows(), Z.cols());
    A.array() = Scalar(1) / (Scalar(1) + (-Z.array()).exp());
}

void Sigmoid::apply_jacobian(const Matrix& Z, const Matrix& A, const Matrix& F, Matrix& G) {
    G.resize(Z.rows(), Z.cols());
    // The derivative is A(1 - A), taken from the output, so Z only sets G's size.
    G.array() = A.array() * (Scalar(1) - A.array()) * F.array();
}

}  // namespace MiniDNN
