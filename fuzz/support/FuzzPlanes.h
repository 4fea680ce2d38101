#pragma once

#include "common/camera/CameraFramePlane.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace ovrix::fuzz {

// Camera-frame planes over `buffers`, each filled with `fill` over and over (each plane starting
// 7 bytes further into it, so the planes differ) and stating its (pixel, row) strides.
inline std::vector<sdk::CameraFramePlane> filledPlanes(std::vector<std::vector<std::uint8_t>>& buffers,
                                                       const std::vector<std::pair<int, int>>& strides,
                                                       const std::vector<std::uint8_t>& fill) {
    std::vector<sdk::CameraFramePlane> planes;
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        for (std::size_t j = 0; j < buffers[i].size() && !fill.empty(); ++j) {
            buffers[i][j] = fill[(j + i * 7) % fill.size()];
        }
        planes.emplace_back(buffers[i].data(), static_cast<unsigned>(buffers[i].size()), strides[i].first,
                            strides[i].second);
    }
    return planes;
}

}  // namespace ovrix::fuzz
