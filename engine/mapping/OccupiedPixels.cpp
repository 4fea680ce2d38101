/*
 * A uniform grid over the image, with cells `radius` wide, answers whether any added pixel lies
 * within the radius of a query. reset fixes the grid and empties the set, and add appends a pixel
 * and marks the grid stale. The first nearTo after an add sorts the pixels by cell so that each
 * cell's pixels sit together, then scans only the 3x3 cells around the query; a pixel closer than
 * the radius lies in one of them.
 */
#include "engine/mapping/OccupiedPixels.h"

#include <algorithm>
#include <cmath>

namespace keldra {

void OccupiedPixels::reset(float width, float height, float radius) {
    _radius = radius;
    // One cell past the last full one, so that every pixel of the image has a cell; a broken
    // size gives one cell.
    const auto cellsAcross = [radius](float extent) {
        // Example: width 640 and radius 10 give floor(64) + 1 = 65 columns; a zero radius gives an
        // infinite count, which falls back to 1.
        const float cells = std::floor(extent / radius) + 1.0f;
        return std::isfinite(cells) && cells >= 1.0f && cells < 65536.0f ? static_cast<int>(cells) : 1;
    };
    _columns = cellsAcross(width);
    _rows = cellsAcross(height);
    _pixels.clear();
    _bucketed = false;
}

void OccupiedPixels::add(const Pixel& pixel) {
    _pixels.push_back(pixel);
    _bucketed = false;
}

int OccupiedPixels::cellOf(float coordinate, int cells) const {
    const float cell = std::floor(coordinate / _radius);
    // The negated test also sends NaN to cell 0, and coordinates past the grid fall into the last
    // cell.
    if (!(cell >= 0.0f)) {
        return 0;
    }
    return cell >= static_cast<float>(cells - 1) ? cells - 1 : static_cast<int>(cell);
}

void OccupiedPixels::bucket() {
    const std::size_t cells = static_cast<std::size_t>(_columns) * static_cast<std::size_t>(_rows);
    _cellStart.assign(cells + 1, 0);
    for (const Pixel& pixel : _pixels) {
        // Each count goes one slot up, so the prefix sums below leave each cell's start in its own
        // slot: counts [2, 1] become [0, 2, 1], then [0, 2, 3].
        ++_cellStart[static_cast<std::size_t>(cellOf(pixel[1], _rows) * _columns + cellOf(pixel[0], _columns)) + 1];
    }
    for (std::size_t c = 1; c <= cells; ++c) {
        _cellStart[c] += _cellStart[c - 1];
    }
    _byCell.resize(_pixels.size());
    // Fills each cell from its start; the starts are moved back afterwards.
    for (const Pixel& pixel : _pixels) {
        const auto cell = static_cast<std::size_t>(cellOf(pixel[1], _rows) * _columns + cellOf(pixel[0], _columns));
        _byCell[static_cast<std::size_t>(_cellStart[cell]++)] = pixel;
    }
    // Filling moved each start on to the next cell's start ([2, 3, 3]), and shifting up by one
    // brings back [0, 2, 3].
    for (std::size_t c = cells; c > 0; --c) {
        _cellStart[c] = _cellStart[c - 1];
    }
    _cellStart[0] = 0;
    _bucketed = true;
}

bool OccupiedPixels::nearTo(const Pixel& pixel) {
    if (_pixels.empty() || !std::isfinite(pixel[0]) || !std::isfinite(pixel[1])) {
        return false;
    }
    if (!_bucketed) {
        bucket();
    }
    const float squaredRadius = _radius * _radius;
    const int column = cellOf(pixel[0], _columns);
    const int row = cellOf(pixel[1], _rows);
    for (int r = std::max(row - 1, 0); r <= std::min(row + 1, _rows - 1); ++r) {
        const int first = r * _columns + std::max(column - 1, 0);
        const int last = r * _columns + std::min(column + 1, _columns - 1);
        const int begin = _cellStart[static_cast<std::size_t>(first)];
        // Cells first..last of one row lie next to each other in _byCell, so one range covers all
        // three.
        const int end = _cellStart[static_cast<std::size_t>(last) + 1];
        for (int i = begin; i < end; ++i) {
            if (TooN::norm_sq(_byCell[static_cast<std::size_t>(i)] - pixel) < squaredRadius) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace keldra
