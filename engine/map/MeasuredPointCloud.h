#pragma once

#include "engine/serialization/PointXYZ.h"

#include <cstdint>
#include <vector>

namespace keldra {

// A map's points with what the map knows of how well each is measured, all lists in one order.
// A position says where a point is; its measurements say how far to believe it: a point seen
// from few keyframes, or from views that barely differ, may lie anywhere along its rays.
struct MeasuredPointCloud {
    std::vector<PointXYZ> positions;
    // The keyframes that measure the point.
    std::vector<std::int32_t> measurementCounts;
    // The widest angle between two of those keyframes' views of the point, in degrees.
    std::vector<float> maxParallax;

    void clear() {
        positions.clear();
        measurementCounts.clear();
        maxParallax.clear();
    }
};

}  // namespace keldra
