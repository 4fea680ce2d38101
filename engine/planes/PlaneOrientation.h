#pragma once

#include "engine/planes/PlaneProps.h"

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <optional>

namespace recon {

// The keldra::PlaneType of a normal against gravity: 1 or 2 within 20 degrees of horizontal (2
// when the normal points along gravity), 4 within 20 degrees of vertical, 8 otherwise (also for a
// normal that is not a number), 0 without gravity.
std::uint8_t planeType(const Eigen::Vector3f& normal, const std::optional<std::array<float, 3>>& gravity);

// Turns the plane's frame (xAxis, yAxis, axesNormal) onto its current normal by the smallest
// rotation, first flipping the normal when it points away from axesNormal. Nothing changes when
// the two are (anti)parallel already.
void adjustPlaneAxesToNormal(PlaneProps& plane);

}  // namespace recon
