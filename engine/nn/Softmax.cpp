#include "engine/nn/Softmax.h"

namespace MiniDNN {

// Column by column, so that no column vector of maxima or sums is allocated.
void Softmax::activate(const Matrix& Z, Matrix& A) {
    A.resize(Z.rows(), Z.cols());
    if (Z.rows() == 0) {
        return;
    }
    for (Eigen::Index j = 0; j < Z.cols(); ++j) {
        const Scalar largest = Z.col(j).maxCoeff();
        A.col(j).array() = (Z.col(j).array() - largest).exp();
        A.col(j) /= A.col(j).sum();
    }
}

void Softmax::apply_jacobian(const Matrix& Z, const Matrix& A, const Matrix& F, Matrix& G) {
    G.resize(Z.rows(), Z.cols());
    for (Eigen::Index j = 0; j < Z.cols(); ++j) {
        const Scalar s = A.col(j).dot(F.col(j));
        G.col(j).array() = A.col(j).array() * (F.col(j).array() - s);
    }
}

}  // namespace MiniDNN
