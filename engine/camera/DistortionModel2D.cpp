#include "engine/camera/DistortionModel2D.h"

namespace keldra {

template <typename T>
void DistortionModel2D<T>::setupCameraWithParams(const std::vector<T>& params) {
    setupIntrinsics(params);
    const float u = principalPoint[0] / focalLength[0];
    const float v = principalPoint[1] / focalLength[1];
    radiusLimit = 1.5f * (u * u + v * v);
}

template class DistortionModel2D<float>;

}  // namespace keldra
