/*
 * The rectified linear activation and its backward pass, element by element.
 */
#include "engine/nn/ReLU.h"

namespace MiniDNN {

void ReLU::activate(const Matrix& Z, Matrix& A) {
    A.resize(Z.rows(), Z.cols());
    A.array() = (Z.array() > Scalar(0)).select(Z.array(), Scalar(0));
}

void ReLU::apply_jacobian(const Matrix& Z, const Matrix& A, const Matrix& F, Matrix& G) {
    G.resize(Z.rows(), Z.cols());
    // Tests A, which is positive exactly where Z is, so the gradient passes only through active
    // units and is 0 at Z = 0.
    G.array() = (A.array() > Scalar(0)).select(F.array(), Scalar(0));
}

}  // namespace MiniDNN
