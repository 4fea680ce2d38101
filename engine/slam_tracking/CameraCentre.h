#pragma once

#include <TooN/TooN.h>
#include <TooN/se3.h>

namespace keldra {

// Where a camera with camera-from-world pose (R, t) stands in the world: -R^T t.
inline TooN::Vector<3, float> cameraCentreOf(const TooN::SE3<float>& pose) {
    return -(pose.get_rotation().inverse() * pose.get_translation());
}

}  // namespace keldra
