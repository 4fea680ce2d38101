#pragma once

#include "engine/camera/DistortionModel.h"

#include <vector>

namespace keldra {

// No lens distortion: distorted and undistorted normalised coordinates coincide.
template <typename T>
class DistortionModel2D : public DistortionModel {
public:
    // Intrinsics from (fx, fy, cx, cy, ...), at least four entries.
    void setupCameraWithParams(const std::vector<T>& params);

    void distort(T x, T y, T& xd, T& yd) const {
        xd = x;
        yd = y;
    }

    // Bound of the camera model's visibility test (CameraModel_::isInsideRadiusLimit):
    // 1.5 ((cx / fx)^2 + (cy / fy)^2), itself a squared radius. Nothing here reads it.
    float radiusLimit = 0.0f;
};

extern template class DistortionModel2D<float>;

}  // namespace keldra
