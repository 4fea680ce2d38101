#pragma once

#include "engine/foundation/RandomStream.h"
#include "engine/planes/Plane.h"

#include <array>
#include <optional>
#include <vector>

namespace recon {

// What plane detection keeps between runs: the planes of the last run (the next run
// re-evaluates them), the camera and gravity it is given, and the random stream its runs draw
// from (the point spacing's neighbour forest, the plane search's samples). One per detection
// service; not copyable, since the planes own their hypothesis chains.
class PlaneDetectionContext {
public:
    PlaneDetectionContext() = default;
    PlaneDetectionContext(const PlaneDetectionContext&) = delete;
    PlaneDetectionContext& operator=(const PlaneDetectionContext&) = delete;
    ~PlaneDetectionContext();

    void setGravity(const std::array<float, 3>& direction);
    void unsetGravity();
    // The position is where the camera is seen from; detection does not read the direction.
    void setCamera(const std::array<float, 3>& position, const std::array<float, 3>& direction);
    // Frees the planes with their hypothesis chains.
    void clear();

    std::vector<Plane> planes;
    std::optional<std::array<float, 3>> cameraPosition;
    std::optional<std::array<float, 3>> cameraDirection;
    // Made unit length at the start of every run when it is long enough to have a direction.
    std::optional<std::array<float, 3>> gravity;
    // Seeded from its owner's stream when the context is made.
    RandomStream random;
};

}  // namespace recon
