#include "engine/nn/Mish.h"

#include <cmath>

namespace MiniDNN {

// tanh(ln(1 + e^z)) = ((1 + e^z)^2 - 1) / ((1 + e^z)^2 + 1); with e = exp(-|z|) both terms
// are scaled by e^2 for z >= 0, so no exponential of a large value is taken.
void Mish::activate(const Matrix& Z, Matrix& A) {
    A.resize(Z.rows(), Z.cols());
    const Scalar* z = Z.data();
    Scalar* a = A.data();
    for (Eigen::Index i = 0; i < Z.size(); ++i) {
        const Scalar e = std::exp(-std::abs(z[i]));
        const Scalar c = (1 + e) * (1 + e);
        const Scalar h = z[i] >= 0 ? e * e : Scalar(1);
        a[i] = z[i] * (c - h) / (c + h);
    }
}

// With t = tanh(softplus(z)) = A / z: G = (t + z (1 - t^2) sigmoid(z)) F, written as
// ((z - A t) / (exp(-z) + 1) + t) F. At z = 0, t is its limit tanh(ln 2) = 0.6.
void Mish::apply_jacobian(const Matrix& Z, const Matrix& A, const Matrix& F, Matrix& G) {
    G.resize(Z.rows(), Z.cols());
    const Scalar* z = Z.data();
    const Scalar* a = A.data();
    const Scalar* f = F.data();
    Scalar* g = G.data();
    for (Eigen::Index i = 0; i < Z.size(); ++i) {
        const Scalar t = z[i] == 0 ? Scalar(0.6) : a[i] / z[i];
        g[i] = ((z[i] - a[i] * t) / (std::exp(-z[i]) + 1) + t) * f[i];
    }
}

}  // namespace MiniDNN
