#pragma once

#include <Eigen/Core>

namespace recon {

// A ray in world coordinates: the points origin + t direction, t >= 0. The direction is of unit
// length except for a ray that has none (all zeros).
struct Ray3 {
    Eigen::Vector3f origin = Eigen::Vector3f::Zero();
    Eigen::Vector3f direction = Eigen::Vector3f::Zero();
};

}  // namespace recon
