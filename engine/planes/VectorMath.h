#pragma once

#include "engine/planes/Point3dProps.h"

#include <Eigen/Core>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

// Small vector helpers of plane detection. Dot products add x, y and z in this order, in single
// precision, so that results do not depend on how a vector library groups the sums.
namespace recon {

inline Eigen::Vector3f toVector(const std::array<float, 3>& value) {
    return Eigen::Vector3f(value[0], value[1], value[2]);
}

inline std::array<float, 3> toArray(const Eigen::Vector3f& value) {
    return {value.x(), value.y(), value.z()};
}

inline Eigen::Vector3f positionOf(const Point3dProps& point) {
    return toVector(point.position);
}

inline float dot3(const Eigen::Vector3f& a, const Eigen::Vector3f& b) {
    return a.x() * b.x() + a.y() * b.y() + a.z() * b.z();
}

inline float squaredDistance(const Eigen::Vector3f& a, const Eigen::Vector3f& b) {
    const Eigen::Vector3f d = a - b;
    return dot3(d, d);
}

// The vector divided by its length (not-a-number components for a zero vector).
inline Eigen::Vector3f unitVector(const Eigen::Vector3f& value) {
    return value / std::sqrt(dot3(value, value));
}

// A count from a product of configured factors: truncated, 0 for what is not positive, and held
// below 2^53 so that the conversion stays defined whatever a configuration file says.
inline std::size_t countFrom(double value) {
    if (!(value > 0.0)) {
        return 0;
    }
    return static_cast<std::size_t>(std::min(value, 9007199254740992.0));
}

// An order of floats in which not-a-number values come last, so sorting a list that holds some
// stays well defined.
inline bool lessNanLast(float a, float b) {
    return a < b || (std::isnan(b) && !std::isnan(a));
}

}  // namespace recon
