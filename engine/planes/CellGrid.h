#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace recon {

// A regular grid of res x res x res cells over an axis-aligned box, one element per cell. The
// scale is (res - 1) / largest box side, so the box fills at most res - 1 cells along its largest
// side. A default grid has no cells.
template <typename T>
struct CellGrid {
    // Lays the grid over the box with every cell value-initialised (zero, or empty).
    void create(const std::array<float, 3>& min, const std::array<float, 3>& max, std::int32_t resolution) {
        boxMin = min;
        boxMax = max;
        const float side = std::max({max[0] - min[0], max[1] - min[1], max[2] - min[2]});
        scale = static_cast<float>(resolution - 1) / side;
        cellSize = 1.0f / scale;
        res = resolution;
        resSquared = resolution * resolution;
        cellCount = resolution > 0 ? static_cast<std::size_t>(resSquared) * static_cast<std::size_t>(resolution) : 0;
        cells.assign(cellCount, T{});
    }

    bool empty() const { return cells.empty(); }

    // The cell coordinate of `value` along `axis`, or false when it has none: the scaled offset
    // is tested as a float (not a number, or outside the grid) before it is truncated.
    bool axisCell(const float value, int axis, std::int32_t& cell) const {
        const float offset = (value - boxMin[axis]) * scale;
        if (!(offset > -1.0f && offset < static_cast<float>(res))) {
            return false;
        }
        cell = static_cast<std::int32_t>(offset);
        return true;
    }

    // The cell of a position (x, y, z), as its three coordinates and its element index.
    bool cellOf(const float* position, std::array<std::int32_t, 3>& cell, std::size_t& element) const {
        if (cells.empty() || !axisCell(position[0], 0, cell[0]) || !axisCell(position[1], 1, cell[1]) ||
            !axisCell(position[2], 2, cell[2])) {
            return false;
        }
        element = static_cast<std::size_t>(cell[0]) + static_cast<std::size_t>(cell[1]) * static_cast<std::size_t>(res) +
                  static_cast<std::size_t>(cell[2]) * static_cast<std::size_t>(resSquared);
        return true;
    }

    bool cellOf(const float* position, std::size_t& element) const {
        std::array<std::int32_t, 3> cell{};
        return cellOf(position, cell, element);
    }

    std::array<float, 3> boxMin{};
    std::array<float, 3> boxMax{};
    float scale = 1.0f;     // cells per unit length
    float cellSize = 1.0f;  // 1 / scale
    std::int32_t res = 0;
    std::int32_t resSquared = 0;
    std::size_t cellCount = 0;
    std::vector<T> cells;  // cell (x, y, z) at x + y res + z res²
};

}  // namespace recon
