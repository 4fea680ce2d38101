#pragma once

#include "engine/image_tracking/State.h"

#include <cstdint>

namespace ovrix::bench {

// `count` horizontal planes of `hullPoints` hull points each, ids 0, 1, ..., appended to the
// engine state's planes.
inline void addHorizontalPlanes(keldra::State& engineState, std::int32_t count, int hullPoints) {
    for (std::int32_t id = 0; id < count; ++id) {
        keldra::Plane plane;
        plane.id = id;
        plane.type = 1;
        plane.xAxis = {1.0f, 0.0f, 0.0f};
        plane.yAxis = {0.0f, 0.0f, 1.0f};
        plane.normal = {0.0f, -1.0f, 0.0f};
        plane.center = {0.1f * static_cast<float>(id), -1.0f, 0.5f};
        for (int point = 0; point < hullPoints; ++point) {
            plane.hull2d.push_back({static_cast<float>(point), static_cast<float>(point % 3)});
        }
        engineState.planes.push_back(plane);
    }
}

}  // namespace ovrix::bench
