#pragma once

#include "engine/serialization/PointXY.h"
#include "engine/serialization/PointXYZ.h"

#include <array>
#include <cstdint>
#include <vector>

namespace keldra {

// A detected plane as the engine hands it out with a frame's state, a plain value. `xAxis`,
// `yAxis`, `normal` and `center` are the columns of the plane's pose (bottom row 0, 0, 0, 1).
// A default record has every scalar 0 and empty lists.
struct Plane {
    std::int32_t id = 0;       // stable across detection runs for a reported plane
    std::int32_t extraId = 0;  // carried over from detection unchanged
    std::int8_t type = 0;      // PlaneType bits
    std::array<float, 3> center{};
    std::array<float, 3> xAxis{};
    std::array<float, 3> yAxis{};
    std::array<float, 3> normal{};
    float confidence = 0.0f;  // 0 to 1
    // Extent along xAxis (u) and yAxis (v), measured from the center.
    float uMin = 0.0f;
    float uMax = 0.0f;
    float vMin = 0.0f;
    float vMax = 0.0f;
    std::vector<PointXYZ> hull3d;  // convex hull in world coordinates, with hulls only
    std::vector<PointXY> hull2d;   // the same vertices in plane coordinates
    // Never filled by the engine; kept so the record's shape matches what callers walk.
    std::array<std::vector<float>, 3> extraLists;
};

}  // namespace keldra
