/*
 * Keeps a set of point ids, marked with a stamp that reset advances so that emptying the set costs
 * nothing, and answers radius queries over its members only. Members are found through the cell
 * grid bound by reset, plus a list of members that the grid does not hold, which every query scans
 * first. reset must run before add, remove or any query, and the grid must outlive those calls.
 * add and remove look up each point's cell from its current position.
 */
#include "engine/planes/MarkedPoints.h"

#include "engine/planes/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace recon {

namespace {

// The range of cells along one axis that positions in [low, high] fall into; false when the
// range misses the grid.
bool cellRange(float low, float high, float boxMin, float scale, std::int32_t res, std::int32_t& first,
               std::int32_t& last) {
    // Cell coordinates as floats: with boxMin 0, scale 2 and res 10, the range [-0.3, 0.4] gives
    // -0.6 and 0.8, so cells 0 to 0. A NaN bound fails the test below.
    const float from = (low - boxMin) * scale;
    const float to = (high - boxMin) * scale;
    if (!(to >= -1.0f && from < static_cast<float>(res))) {
        return false;
    }
    first = from <= 0.0f ? 0 : static_cast<std::int32_t>(from);
    last = to >= static_cast<float>(res - 1) ? res - 1 : static_cast<std::int32_t>(std::max(to, 0.0f));
    return true;
}

}  // namespace

void MarkedPoints::reset(std::size_t pointCount, const CellGrid<std::vector<std::int32_t>>& grid) {
    _grid = &grid;
    // A new point count clears every mark and restarts the stamp. The same count keeps the old
    // marks, which the incremented stamp outdates.
    if (_marks.size() != pointCount) {
        _marks.assign(pointCount, 0);
        _stamp = 0;
    }
    ++_stamp;
    if (_stamp == 0) {  // wrapped: old marks could read as members
        std::fill(_marks.begin(), _marks.end(), 0);
        _stamp = 1;
    }
    _outsideGrid.clear();
}

void MarkedPoints::add(std::int32_t id, const std::vector<Point3dProps>& points) {
    std::uint32_t& mark = _marks[static_cast<std::size_t>(id)];
    if (mark == _stamp) {
        return;
    }
    mark = _stamp;
    // Only members without a registered cell are listed, since the grid scan cannot reach them.
    if (!inGrid(id, points)) {
        _outsideGrid.push_back(id);
    }
}

bool MarkedPoints::inGrid(std::int32_t id, const std::vector<Point3dProps>& points) const {
    // A point with a cell is in the grid only if it was registered there (points beyond the
    // cutoff cube, kept as working points, are not).
    std::size_t element = 0;
    if (!_grid->cellOf(points[static_cast<std::size_t>(id)].position.data(), element)) {
        return false;
    }
    const std::vector<std::int32_t>& cell = _grid->cells[element];
    return std::find(cell.begin(), cell.end(), id) != cell.end();
}

void MarkedPoints::remove(std::int32_t id, const std::vector<Point3dProps>& points) {
    std::uint32_t& mark = _marks[static_cast<std::size_t>(id)];
    if (mark != _stamp) {
        return;
    }
    mark = 0;
    if (!inGrid(id, points)) {
        // The id is in the list because add made the same grid test when it marked it.
        _outsideGrid.erase(std::find(_outsideGrid.begin(), _outsideGrid.end(), id));
    }
}

template <typename Visit>
void MarkedPoints::visitWithin(const Eigen::Vector3f& position, float radiusSquared,
                               const std::vector<Point3dProps>& points, std::int32_t except, Visit&& visit) const {
    // True stops the whole search: a member other than except, strictly inside the radius, for
    // which visit asked to stop.
    const auto consider = [&](std::int32_t id) {
        return id != except && contains(id) &&
               squaredDistance(positionOf(points[static_cast<std::size_t>(id)]), position) < radiusSquared &&
               visit(id);
    };
    for (const std::int32_t id : _outsideGrid) {
        if (consider(id)) {
            return;
        }
    }
    // A zero, negative or NaN radius holds no point, so the grid is not scanned.
    if (!(radiusSquared > 0.0f) || _grid->cells.empty()) {
        return;
    }
    const CellGrid<std::vector<std::int32_t>>& grid = *_grid;
    // A little wider than the radius, so that rounding never leaves a neighbour's cell out.
    const float reach = std::isfinite(radiusSquared) ? std::sqrt(radiusSquared) * 1.00001f + 1e-6f
                                                     : std::numeric_limits<float>::max();
    std::int32_t first[3];
    std::int32_t last[3];
    for (int axis = 0; axis < 3; ++axis) {
        const std::size_t a = static_cast<std::size_t>(axis);
        if (!cellRange(position[axis] - reach, position[axis] + reach, grid.boxMin[a], grid.scale, grid.res, first[a],
                       last[a])) {
            return;
        }
    }
    for (std::int32_t z = first[2]; z <= last[2]; ++z) {
        for (std::int32_t y = first[1]; y <= last[1]; ++y) {
            for (std::int32_t x = first[0]; x <= last[0]; ++x) {
                // Cells are stored x-fastest: index x + y·res + z·res².
                for (const std::int32_t id : grid.cells[static_cast<std::size_t>(x + y * grid.res + z * grid.resSquared)]) {
                    if (consider(id)) {
                        return;
                    }
                }
            }
        }
    }
}

int MarkedPoints::countWithin(const Eigen::Vector3f& position, float radiusSquared, int limit,
                              const std::vector<Point3dProps>& points, std::int32_t except) const {
    int count = 0;
    // Stops once count reaches limit, so the result is at most limit when limit is at least 1.
    visitWithin(position, radiusSquared, points, except, [&](std::int32_t) { return ++count >= limit; });
    return count;
}

void MarkedPoints::collectWithin(const Eigen::Vector3f& position, float radiusSquared,
                                 const std::vector<Point3dProps>& points, std::int32_t except,
                                 std::vector<std::int32_t>& found) const {
    // Appends to found without clearing it, and returning false never stops the search.
    visitWithin(position, radiusSquared, points, except, [&](std::int32_t id) {
        found.push_back(id);
        return false;
    });
}

}  // namespace recon
