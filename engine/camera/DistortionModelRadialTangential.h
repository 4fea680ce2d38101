#pragma once

#include "engine/camera/DistortionModel.h"

#include <vector>

namespace keldra {

// Two radial (k1, k2) and two tangential (p1, p2) terms of the Brown-Conrady lens model.
template <typename T>
class DistortionModelRadialTangential : public DistortionModel {
public:
    // Intrinsics from (fx, fy, cx, cy); k1, k2, p1, p2 from entries 4 to 7 when all four are
    // given, otherwise all zero.
    void setupCameraWithParams(const std::vector<T>& params);

    void distort(T x, T y, T& xd, T& yd) const;
    // d(xd, yd) / d(x, y), row-major, in the precision of the arguments.
    TooN::Matrix<2, 2, T> getCameraJacobians(T x, T y) const;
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
