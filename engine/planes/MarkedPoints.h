#pragma once

#include "engine/planes/CellGrid.h"
#include "engine/planes/Point3dProps.h"

#include <Eigen/Core>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace recon {

// A set of a run's points (a plane's inliers, the newcomers of a growing step) that answers
// "how many members lie within a radius of this position" through the run's points grid, so a
// stage asking it for every candidate does not scan the whole set each time. Members outside
// the grid (or all of them, when the run has no grid) are scanned one by one. Emptying is
// constant time; the storage is kept for the next use within the run.
class MarkedPoints {
public:
    // Empties the set for a run of `pointCount` points over `grid`.
    void reset(std::size_t pointCount, const CellGrid<std::vector<std::int32_t>>& grid);
    void add(std::int32_t id, const std::vector<Point3dProps>& points);
    void remove(std::int32_t id, const std::vector<Point3dProps>& points);
    bool contains(std::int32_t id) const { return _marks[static_cast<std::size_t>(id)] == _stamp; }

    // Members other than `except` at a squared distance below `radiusSquared` (single precision)
    // from `position`, counted up to `limit`.
    int countWithin(const Eigen::Vector3f& position, float radiusSquared, int limit, const std::vector<Point3dProps>& points,
                    std::int32_t except = -1) const;
    // Appends the members other than `except` within the radius to `found`.
    void collectWithin(const Eigen::Vector3f& position, float radiusSquared, const std::vector<Point3dProps>& points,
                       std::int32_t except, std::vector<std::int32_t>& found) const;
    bool anyWithin(const Eigen::Vector3f& position, float radiusSquared, const std::vector<Point3dProps>& points,
                   std::int32_t except = -1) const {
        return countWithin(position, radiusSquared, 1, points, except) > 0;
    }

private:
    // Calls visit(id) for every member other than `except` within the radius until it returns
    // true.
    template <typename Visit>
    void visitWithin(const Eigen::Vector3f& position, float radiusSquared, const std::vector<Point3dProps>& points,
                     std::int32_t except, Visit&& visit) const;

    bool inGrid(std::int32_t id, const std::vector<Point3dProps>& points) const;

    const CellGrid<std::vector<std::int32_t>>* _grid = nullptr;
    std::vector<std::uint32_t> _marks;  // == _stamp for a member
    std::uint32_t _stamp = 0;
    std::vector<std::int32_t> _outsideGrid;  // members in no grid cell
};

}  // namespace recon
