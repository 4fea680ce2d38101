#pragma once

#include "engine/camera/DistortionModel.h"

#include <vector>

namespace keldra {

// Equidistant fisheye distortion: a normalised point at radius r = |(x, y)| moves along its ray
// to radius theta (1 + k1 theta^2 + k2 theta^4 + k3 theta^6 + k4 theta^8), theta = atan(r).
template <typename T>
class DistortionModelEquidistant : public DistortionModel {
public:
    // Intrinsics from (fx, fy, cx, cy), coefficients from every later entry; no coefficient
    // given means four zeros. Missing coefficients beyond those given read as zero.
    void setupCameraWithParams(const std::vector<T>& params);

    void distort(T x, T y, T& xd, T& yd) const;
    // d(xd, yd) / d(x, y), row-major. Near the optical axis (r <= 1e-8) the identity.
    TooN::Matrix<2, 2, T> getCameraJacobians(T x, T y) const;
    TooN::Matrix<2, 2, double> getCameraJacobians(double x, double y) const;
    // The forward mapping and its Jacobian in one pass.
    void distortWithJacobian(T x, T y, T& xd, T& yd, TooN::Matrix<2, 2, T>& jacobian) const;
    // The normalised point that distorts to (xd, yd), by Gauss-Newton; false when no iteration
    // got within a squared residual of 0.01 (the last iterate is still written).
    bool undistort(T xd, T yd, T& x, T& y) const;

    std::vector<T> coefficients;

private:
    T coefficient(std::size_t index) const { return index < coefficients.size() ? coefficients[index] : T(0); }
};

extern template class DistortionModelEquidistant<float>;

}  // namespace keldra
