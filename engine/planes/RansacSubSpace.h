#pragma once

#include <cstdint>
#include <vector>

namespace recon {

// A cube of the point cloud in which the plane search draws its seed triples: the points that
// had no plane when the cube was laid out, and their count, refreshed at the start of every
// search and used as the cube's weight.
struct RansacSubSpace {
    std::vector<std::int32_t> pointIds;
    std::int32_t pointCount = 0;
};

}  // namespace recon
