#include "engine/camera/DistortionModelEquidistant.h"

#include "engine/camera/GaussNewtonUndistort.h"

#include <array>
#include <cmath>

namespace keldra {

namespace {

// The mapping and, when asked, its Jacobian, in the precision S. The axis test is made in
// double whatever S is.
template <typename S>
void equidistant(const std::array<S, 4>& k, S x, S y, S& xd, S& yd, TooN::Matrix<2, 2, S>* jacobian) {
    const S r = std::sqrt(x * x + y * y);
    if (!(static_cast<double>(r) > 1e-8)) {
        xd = x;
        yd = y;
        if (jacobian != nullptr) {
            *jacobian = TooN::Identity;
        }
        return;
    }
    const S theta = std::atan(r);
    const S theta2 = theta * theta;
    const S theta4 = theta2 * theta2;
    const S theta6 = theta4 * theta2;
    const S theta8 = theta4 * theta4;
    const S thetad = theta * (S(1) + k[0] * theta2 + k[1] * theta4 + k[2] * theta6 + k[3] * theta8);
    const S scale = thetad / r;
    xd = scale * x;
    yd = scale * y;
    if (jacobian == nullptr) {
        return;
    }
    const S dThetaDr = S(1) / (S(1) + r * r);
    const S dThetadDTheta = S(1) + S(3) * k[0] * theta2 + S(5) * k[1] * theta4 + S(7) * k[2] * theta6 +
                            S(9) * k[3] * theta8;
    const S dScaleDr = dThetadDTheta * dThetaDr / r - thetad / (r * r);
    const S g = dScaleDr / r;
    TooN::Matrix<2, 2, S>& j = *jacobian;
    j(0, 0) = scale + g * x * x;
    j(0, 1) = g * x * y;
    j(1, 0) = g * x * y;
    j(1, 1) = scale + g * y * y;
}

}  // namespace

template <typename T>
void DistortionModelEquidistant<T>::setupCameraWithParams(const std::vector<T>& params) {
    coefficients.clear();
    if (params.size() > 4) {
        coefficients.assign(params.begin() + 4, params.end());
    } else {
        coefficients.assign(4, T(0));
    }
    setupIntrinsics(params);
}

template <typename T>
void DistortionModelEquidistant<T>::distort(T x, T y, T& xd, T& yd) const {
    equidistant<T>({coefficient(0), coefficient(1), coefficient(2), coefficient(3)}, x, y, xd, yd, nullptr);
}

template <typename T>
TooN::Matrix<2, 2, T> DistortionModelEquidistant<T>::getCameraJacobians(T x, T y) const {
    T xd;
    T yd;
    TooN::Matrix<2, 2, T> jacobian;
    distortWithJacobian(x, y, xd, yd, jacobian);
    return jacobian;
}

template <typename T>
TooN::Matrix<2, 2, double> DistortionModelEquidistant<T>::getCameraJacobians(double x, double y) const {
    double xd;
    double yd;
    TooN::Matrix<2, 2, double> jacobian;
    equidistant<double>({coefficient(0), coefficient(1), coefficient(2), coefficient(3)}, x, y, xd, yd, &jacobian);
    return jacobian;
}

template <typename T>
void DistortionModelEquidistant<T>::distortWithJacobian(T x, T y, T& xd, T& yd, TooN::Matrix<2, 2, T>& jacobian) const {
    equidistant<T>({coefficient(0), coefficient(1), coefficient(2), coefficient(3)}, x, y, xd, yd, &jacobian);
}

template <typename T>
bool DistortionModelEquidistant<T>::undistort(T xd, T yd, T& x, T& y) const {
    return undistortByGaussNewton<T>(xd, yd, x, y, T(0.01),
                                     [this](T px, T py, T& fx, T& fy, TooN::Matrix<2, 2, T>& jacobian) {
                                         distortWithJacobian(px, py, fx, fy, jacobian);
                                     });
}

template class DistortionModelEquidistant<float>;

}  // namespace keldra
