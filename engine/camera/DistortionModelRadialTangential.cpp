#include "engine/camera/DistortionModelRadialTangential.h"

#include "engine/camera/GaussNewtonUndistort.h"

namespace keldra {

namespace {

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

}  // namespace

template <typename T>
void DistortionModelRadialTangential<T>::setupCameraWithParams(const std::vector<T>& params) {
    setupIntrinsics(params);
    if (params.size() >= 8) {
        k1 = params[4];
        k2 = params[5];
        p1 = params[6];
        p2 = params[7];
    } else {
        k1 = k2 = p1 = p2 = T(0);
    }
}

template <typename T>
void DistortionModelRadialTangential<T>::distort(T x, T y, T& xd, T& yd) const {
    forward<T>({k1, k2, p1, p2}, x, y, xd, yd);
}

template <typename T>
TooN::Matrix<2, 2, T> DistortionModelRadialTangential<T>::getCameraJacobians(T x, T y) const {
    return jacobianAt<T>({k1, k2, p1, p2}, x, y);
}

template <typename T>
TooN::Matrix<2, 2, double> DistortionModelRadialTangential<T>::getCameraJacobians(double x, double y) const {
    return jacobianAt<double>({k1, k2, p1, p2}, x, y);
}

template <typename T>
bool DistortionModelRadialTangential<T>::undistort(T xd, T yd, T& x, T& y) const {
    const Coefficients<T> c{k1, k2, p1, p2};
    return undistortByGaussNewton<T>(xd, yd, x, y, T(1e-4),
                                     [&c](T px, T py, T& fx, T& fy, TooN::Matrix<2, 2, T>& jacobian) {
                                         forward(c, px, py, fx, fy);
                                         jacobian = jacobianAt(c, px, py);
                                     });
}

template class DistortionModelRadialTangential<float>;

}  // namespace keldra
