#pragma once

#include <TooN/TooN.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace keldra {

// The extent of a set of 3-D points: per-axis bounds, the largest absolute bound, and the sphere
// about the middle of the bounds through the farthest point. Without points the bounds are
// +3.4028235e38 (minima) and -3.4028235e38 (maxima), the centre 0 and the radius 0. Positions
// that are not numbers widen nothing.
struct PointBounds {
    // Each element of `items` gives its position through `position(element)`.
    template <typename Items, typename Position>
    static PointBounds of(const Items& items, Position position) {
        PointBounds bounds;
        for (const auto& item : items) {
            const TooN::Vector<3, float>& p = position(item);
            for (int axis = 0; axis < 3; ++axis) {
                bounds.min[axis] = std::min(bounds.min[axis], p[axis]);
                bounds.max[axis] = std::max(bounds.max[axis], p[axis]);
            }
        }
        bounds.maxCoordValue = 0.0f;
        for (int axis = 0; axis < 3; ++axis) {
            bounds.maxCoordValue = std::max({bounds.maxCoordValue, std::abs(bounds.min[axis]), std::abs(bounds.max[axis])});
            bounds.centre[axis] = (bounds.min[axis] + bounds.max[axis]) / 2.0f;
        }
        for (const auto& item : items) {
            bounds.radius = std::max(bounds.radius, TooN::norm(position(item) - bounds.centre));
        }
        return bounds;
    }

    TooN::Vector<3, float> min = TooN::makeVector(1.0f, 1.0f, 1.0f) * std::numeric_limits<float>::max();
    TooN::Vector<3, float> max = TooN::makeVector(-1.0f, -1.0f, -1.0f) * std::numeric_limits<float>::max();
    float maxCoordValue = 0.0f;
    TooN::Vector<3, float> centre = TooN::makeVector(0.0f, 0.0f, 0.0f);
    float radius = 0.0f;
};

}  // namespace keldra
