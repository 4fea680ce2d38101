#pragma once

#include <TooN/se3.h>

#include <cmath>

namespace keldra::test {

// Every element of the pose's rotation matrix and translation is a finite number.
inline bool isFinite(const TooN::SE3<float>& pose) {
    for (int r = 0; r < 3; ++r) {
        if (!std::isfinite(pose.get_translation()[r])) {
            return false;
        }
        for (int c = 0; c < 3; ++c) {
            if (!std::isfinite(pose.get_rotation().get_matrix()(r, c))) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace keldra::test
