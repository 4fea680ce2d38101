#pragma once

#include "engine/camera/DistortionModel.h"

#include <vector>

namespace keldra {

// The model's arithmetic, here so that projections of many points inline it.
namespace radial_tangential {

template <typename S>
struct Coefficients {
    S k1;
    S k2;
    S p1;
    S p2;
};

template <typename S>
void forward(const Coefficients<S>& c, S x, S y, S& xd, S& yd) {
    const S r2 = x * x + y * y;
    const S radial = c.k1 * r2 + c.k2 * r2 * r2;
    xd = x * (S(1) + radial) + S(2) * c.p1 * x * y + c.p2 * (r2 + S(2) * x * x);
    yd = y * (S(1) + radial) + S(2) * c.p2 * x * y + c.p1 * (r2 + S(2) * y * y);
}

template <typename S>
TooN::Matrix<2, 2, S> jacobianAt(const Coefficients<S>& c, S x, S y) {
    const S r2 = x * x + y * y;
    const S radial = c.k1 * r2 + c.k2 * r2 * r2;
    const S cross = S(2) * c.k1 * x * y + S(4) * c.k2 * r2 * x * y + S(2) * c.p1 * x + S(2) * c.p2 * y;
    TooN::Matrix<2, 2, S> j;
    j(0, 0) = S(1) + radial + S(2) * c.k1 * x * x + S(4) * c.k2 * r2 * x * x + S(2) * c.p1 * y + S(6) * c.p2 * x;
    j(0, 1) = cross;
    j(1, 0) = cross;
    j(1, 1) = S(1) + radial + S(2) * c.k1 * y * y + S(4) * c.k2 * r2 * y * y + S(6) * c.p1 * y + S(2) * c.p2 * x;
    return j;
}

}  // namespace radial_tangential

// Two radial (k1, k2) and two tangential (p1, p2) terms of the Brown-Conrady lens model.
template <typename T>
class DistortionModelRadialTangential : public DistortionModel {
public:
    // Intrinsics from (fx, fy, cx, cy); k1, k2, p1, p2 from entries 4 to 7 when all four are
    // given, otherwise all zero.
    void setupCameraWithParams(const std::vector<T>& params);

    void distort(T x, T y, T& xd, T& yd) const { radial_tangential::forward<T>({k1, k2, p1, p2}, x, y, xd, yd); }
    // d(xd, yd) / d(x, y), row-major, in the precision of the arguments.
    TooN::Matrix<2, 2, T> getCameraJacobians(T x, T y) const {
        return radial_tangential::jacobianAt<T>({k1, k2, p1, p2}, x, y);
    }
    TooN::Matrix<2, 2, double> getCameraJacobians(double x, double y) const;
    // The normalised point that distorts to (xd, yd), by Gauss-Newton; false when no iteration
    // got within a squared residual of 1e-4 (the last iterate is still written).
    bool undistort(T xd, T yd, T& x, T& y) const;

    T k1 = T(0);
    T k2 = T(0);
    T p1 = T(0);
    T p2 = T(0);
};

extern template class DistortionModelRadialTangential<float>;

}  // namespace keldra
