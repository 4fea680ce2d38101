#pragma once

#include "engine/camera/DistortionModel.h"

#include <vector>

namespace keldra {

// Arctangent (field-of-view) distortion with one parameter omega, in radians: a point at
// radius r moves along its ray to radius atan(2 r tan(omega / 2)) / omega. Its inverse has a
// closed form. omega = 0 means no distortion.
template <typename T>
class DistortionModelATAN : public DistortionModel {
public:
    // Intrinsics from (fx, fy, cx, cy); omega from entry 4 when given, otherwise 0.
    void setupCameraWithParams(const std::vector<T>& params);

    // Points closer than 0.001 to the axis stay where they are.
    void distort(T x, T y, T& xd, T& yd) const;
    // Points closer than 0.01 to the axis stay where they are; never fails.
    void undistort(T xd, T yd, T& x, T& y) const;
    // d(xd, yd) / d(x, y), row-major, in the precision of the arguments.
    TooN::Matrix<2, 2, T> getCameraJacobians(T x, T y) const;
    TooN::Matrix<2, 2, double> getCameraJacobians(double x, double y) const;

    // Bound of the camera model's visibility test (CameraModel_::isInsideRadiusLimit), which
    // compares squared radii with its square: the undistorted radius of the image origin's
    // distorted radius. Nothing here reads it.
    float radiusLimit = 0.0f;
    T omega = T(0);
};

extern template class DistortionModelATAN<float>;

}  // namespace keldra
