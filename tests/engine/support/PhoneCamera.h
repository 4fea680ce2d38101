#pragma once

#include "engine/camera/CameraModel.h"

#include <vector>

namespace keldra::test {

// The coefficients of a realistic lens of each distortion mode: 1 a mild fisheye (k1 to k4),
// 2 a phone lens with barrel distortion and tangential terms (k1, k2, p1, p2: OpenCV's order),
// 3 an arctangent lens (omega); none for mode 0.
inline std::vector<float> phoneLensCoefficients(int mode) {
    switch (mode) {
        case 1:
            return {0.04f, -0.01f, 0.003f, -0.0005f};
        case 2:
            return {-0.11f, 0.025f, 0.0012f, -0.0008f};
        case 3:
            return {0.92f};
        default:
            return {};
    }
}

// A 640 x 480 camera with fx != fy, an off-centre principal point and the lens of `mode`.
inline CameraModel_<float> phoneCameraOfMode(int mode) {
    std::vector<float> params{520.0f, 515.0f, 331.5f, 236.25f};
    const std::vector<float> lens = phoneLensCoefficients(mode);
    params.insert(params.end(), lens.begin(), lens.end());
    CameraModel_<float> camera;
    camera.setupCameraWithParams(640, 480, params, static_cast<DistortionMode>(mode));
    return camera;
}

}  // namespace keldra::test
