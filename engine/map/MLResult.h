#pragma once

#include <TooN/se3.h>

namespace keldra {

// What the object keypoint model found in a keyframe.
struct MLResult {
    // Camera from object (X_camera = R X_object + t); meaningful only when `found`.
    TooN::SE3<float> pose;
    bool found = false;
};

}  // namespace keldra
