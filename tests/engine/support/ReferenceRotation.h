#pragma once

#include <array>
#include <cmath>

namespace keldra::test {

using Matrix3d = std::array<std::array<double, 3>, 3>;

// The rotation of an angle-axis vector in double, in matrix form: R = I + sin(t) K +
// (1 - cos(t)) K^2 with K the cross-product matrix of the unit axis. Written independently of
// the element formulas the rotation code uses, so tests can hold that code to it.
inline Matrix3d rodrigues(const std::array<double, 3>& w) {
    const double t = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    Matrix3d r{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    if (t == 0.0) {
        return r;
    }
    const double k[3] = {w[0] / t, w[1] / t, w[2] / t};
    const double K[3][3] = {{0, -k[2], k[1]}, {k[2], 0, -k[0]}, {-k[1], k[0], 0}};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            double k2 = 0;
            for (int m = 0; m < 3; ++m) {
                k2 += K[i][m] * K[m][j];
            }
            r[i][j] += std::sin(t) * K[i][j] + (1 - std::cos(t)) * k2;
        }
    }
    return r;
}

inline Matrix3d rodrigues(const float* w) {
    return rodrigues(std::array<double, 3>{w[0], w[1], w[2]});
}

}  // namespace keldra::test
