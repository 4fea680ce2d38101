#include "engine/camera/DistortionModelRadialTangential.h"

#include "engine/camera/GaussNewtonUndistort.h"

namespace keldra {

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
TooN::Matrix<2, 2, double> DistortionModelRadialTangential<T>::getCameraJacobians(double x, double y) const {
    return radial_tangential::jacobianAt<double>({k1, k2, p1, p2}, x, y);
}

template <typename T>
bool DistortionModelRadialTangential<T>::undistort(T xd, T yd, T& x, T& y) const {
    const radial_tangential::Coefficients<T> c{k1, k2, p1, p2};
    return undistortByGaussNewton<T>(xd, yd, x, y, T(1e-4),
                                     [&c](T px, T py, T& fx, T& fy, TooN::Matrix<2, 2, T>& jacobian) {
                                         radial_tangential::forward(c, px, py, fx, fy);
                                         jacobian = radial_tangential::jacobianAt(c, px, py);
                                     });
}

template class DistortionModelRadialTangential<float>;

}  // namespace keldra
