#pragma once

#include <TooN/TooN.h>

namespace keldra {

// Inverts a distortion mapping by at most five Gauss-Newton steps from the distorted point
// itself. `evaluate(x, y, xd, yd, jacobian)` gives the forward mapping and its Jacobian. The
// result is the point after the last step taken; it counts as found once a residual (measured
// before that iteration's step) fell below `successBound`, and the iteration ends early when a
// residual is below 1e-15. A singular normal matrix ends it with false: no step exists there.
template <typename T, typename Evaluate>
bool undistortByGaussNewton(T xd, T yd, T& x, T& y, T successBound, Evaluate&& evaluate) {
    T px = xd;
    T py = yd;
    bool found = false;
    for (int iteration = 0; iteration < 5; ++iteration) {
        T fx;
        T fy;
        TooN::Matrix<2, 2, T> j;
        evaluate(px, py, fx, fy, j);
        const T ex = xd - fx;
        const T ey = yd - fy;

        const T a = j(0, 0) * j(0, 0) + j(1, 0) * j(1, 0);
        const T b = j(0, 0) * j(0, 1) + j(1, 0) * j(1, 1);
        const T c = j(0, 1) * j(0, 1) + j(1, 1) * j(1, 1);
        const T det = a * c - b * b;
        if (det == T(0)) {
            found = false;
            break;
        }
        const double inverse = 1.0 / static_cast<double>(det);
        const T m00 = static_cast<T>(inverse * c);
        const T m01 = static_cast<T>(inverse * -b);
        const T m11 = static_cast<T>(inverse * a);
        const T gx = j(0, 0) * ex + j(1, 0) * ey;
        const T gy = j(0, 1) * ex + j(1, 1) * ey;
        px += m00 * gx + m01 * gy;
        py += m01 * gx + m11 * gy;

        const T squaredResidual = ex * ex + ey * ey;
        if (squaredResidual < T(1e-15)) {
            found = true;
            break;
        }
        if (squaredResidual < successBound) {
            found = true;
        }
    }
    x = px;
    y = py;
    return found;
}

}  // namespace keldra
