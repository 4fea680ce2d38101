#include "engine/camera/DistortionModelATAN.h"

#include <cmath>

namespace keldra {

namespace {

// atan(2 r t) / (omega r) with t = tan(omega / 2); 1 near the axis and without distortion.
template <typename S>
S forwardFactor(S omega, S r) {
    if (r < S(0.001) || omega == S(0)) {
        return S(1);
    }
    const S t = std::tan(omega / S(2));
    return std::atan(S(2) * r * t) / (omega * r);
}

template <typename S>
TooN::Matrix<2, 2, S> jacobianAt(S omega, S x, S y) {
    TooN::Matrix<2, 2, S> j = TooN::Identity;
    const S r2 = x * x + y * y;
    const S r = std::sqrt(r2);
    if (omega == S(0) || r < S(0.001)) {
        return j;
    }
    const S f = forwardFactor(omega, r);
    if (r < S(0.01)) {
        return f * j;
    }
    const S t = std::tan(omega / S(2));
    const S g = S(2) * t / (omega * r2 * (S(1) + S(4) * t * t * r2)) - f / r2;
    j(0, 0) = f + g * x * x;
    j(0, 1) = g * x * y;
    j(1, 0) = g * x * y;
    j(1, 1) = f + g * y * y;
    return j;
}

}  // namespace

template <typename T>
void DistortionModelATAN<T>::setupCameraWithParams(const std::vector<T>& params) {
    omega = params.size() >= 5 ? params[4] : T(0);
    setupIntrinsics(params);
    const float u = principalPoint[0] / focalLength[0];
    const float v = principalPoint[1] / focalLength[1];
    const float rc = std::sqrt(u * u + v * v);
    const float w = static_cast<float>(omega);
    radiusLimit = w != 0.0f ? std::tan(rc * w) / (2.0f * std::tan(w / 2.0f)) : rc;
}

template <typename T>
void DistortionModelATAN<T>::distort(T x, T y, T& xd, T& yd) const {
    const T factor = forwardFactor(omega, std::sqrt(x * x + y * y));
    xd = factor * x;
    yd = factor * y;
}

template <typename T>
void DistortionModelATAN<T>::undistort(T xd, T yd, T& x, T& y) const {
    const T rd = std::sqrt(xd * xd + yd * yd);
    if (!(rd > T(0.01))) {
        x = xd;
        y = yd;
        return;
    }
    const T ru = omega == T(0) ? rd : std::tan(rd * omega) / (T(2) * std::tan(omega / T(2)));
    const T scale = ru / rd;
    x = scale * xd;
    y = scale * yd;
}

template <typename T>
TooN::Matrix<2, 2, T> DistortionModelATAN<T>::getCameraJacobians(T x, T y) const {
    return jacobianAt<T>(omega, x, y);
}

template <typename T>
TooN::Matrix<2, 2, double> DistortionModelATAN<T>::getCameraJacobians(double x, double y) const {
    return jacobianAt<double>(omega, x, y);
}

template class DistortionModelATAN<float>;

}  // namespace keldra
