/*
 * Builds a working point for one snapshot point, recorded as its only map point index, with no
 * owner plane yet.
 */
#include "engine/planes/Point3dProps.h"

namespace recon {

Point3dProps::Point3dProps(const std::array<float, 3>& position, std::int32_t index, std::int32_t mapPointIndex,
                           std::uint16_t nKeyframes, float parallax)
    : position(position), index(index), mapPointIndices{mapPointIndex}, nKeyframes(nKeyframes), parallax(parallax) {}

}  // namespace recon
