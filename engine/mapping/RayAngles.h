#pragma once

#include "engine/map/KeyFrame.h"

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <algorithm>
#include <cmath>

namespace keldra {

// Camera centres and the angles between viewing rays, as the keyframe mappers judge parallax.
class RayAngles {
public:
    static constexpr float kDegreesPerRadian = 57.29577951308232f;

    // -R^T t of the keyframe's camera-from-world pose.
    static TooN::Vector<3, float> cameraCentre(const KeyFrame& keyFrame) {
        const TooN::SE3<float>& pose = keyFrame.getCamFromWorld();
        return -(pose.get_rotation().get_matrix().T() * pose.get_translation());
    }

    // The cosine of the angle between two rays of any length.
    static float cosine(const TooN::Vector<3, float>& a, const TooN::Vector<3, float>& b) {
        return (a * b) / std::sqrt(TooN::norm_sq(a) * TooN::norm_sq(b));
    }

    // The angle in degrees of a cosine, `parallel` when it reaches 1. Float rounding takes a
    // cosine past -1 now and then; it is taken back into range.
    static float degrees(float cosine, float parallel) {
        if (cosine >= 1.0f) {
            return parallel;
        }
        return std::acos(std::max(cosine, -1.0f)) * kDegreesPerRadian;
    }
};

}  // namespace keldra
