#pragma once

#include "engine/planes/PointWrapper.h"

#include <array>
#include <cstdint>
#include <vector>

namespace recon {

// A working point of one detection run: a snapshot point (or several merged ones) with its
// owner plane and its local spacing.
class Point3dProps : public PointWrapper<float, int> {
public:
    Point3dProps() = default;
    Point3dProps(const std::array<float, 3>& position, std::int32_t index, std::int32_t mapPointIndex,
                 std::uint16_t nKeyframes, float parallax);

    const float* pos() const override { return position.data(); }
    const int* idx() const override { return &index; }
    bool valid() const override { return index >= 0; }

    std::array<float, 3> position{};
    std::int32_t planeId = -1;  // position of the owning plane in the run's list; -1 for none
    std::int32_t index = -1;    // position in the run's point list; -1 once merged into another
    std::vector<std::int32_t> mapPointIndices;  // the snapshot points this point stands for
    float knnDistance = 0.0f;            // spacing to the nearest neighbours
    float neighbourhoodDistance = 0.0f;  // spacing smoothed over the point's grid cell
    std::uint16_t nKeyframes = 0;        // observations of the map point
    float parallax = 0.0f;               // parallax of the map point
};

}  // namespace recon
