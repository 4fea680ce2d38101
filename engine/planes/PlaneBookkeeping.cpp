/*
 * Keeps each point's owner label (planeId) in step with the planes' inlier lists, and keeps the
 * run's coverage figures. Releasing scans every point, while claiming and dissolving walk only the
 * plane's own inlier list. Dissolving only sets confidence 0 and empties the lists;
 * deleteEmptyPlanes later treats that 0 as the sign to drop the plane, so until then the plane
 * keeps its slot and id.
 */
#include "engine/planes/PlaneBookkeeping.h"

#include "engine/planes/SerializedMapInfo.h"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace recon {

void releasePlanePoints(const PlaneProps& plane, PlaneDetectionContextInternal& ctx) {
    for (Point3dProps& point : ctx.points) {
        if (point.planeId == plane.id) {
            point.planeId = -1;
        }
    }
}

void claimPlanePoints(const PlaneProps& plane, PlaneDetectionContextInternal& ctx) {
    for (const std::int32_t id : plane.pointIds) {
        Point3dProps& point = ctx.points[static_cast<std::size_t>(id)];
        // A point owned by another plane keeps that owner, so the first plane to claim a point
        // wins; an id listed twice does no harm.
        if (point.planeId < 0) {
            point.planeId = plane.id;
        }
    }
}

void refreshPlanePoints(const PlaneProps& plane, PlaneDetectionContextInternal& ctx) {
    // Releasing first drops the label from points the plane no longer lists; points it still lists
    // get the label back, except those another plane already owns.
    releasePlanePoints(plane, ctx);
    claimPlanePoints(plane, ctx);
}

void refreshAllPlanePoints(PlaneDetectionContextInternal& ctx) {
    for (const PlaneProps& plane : ctx.planes) {
        // Planes with zero or negative confidence are neither released nor claimed, so any labels
        // they hold stay as they are.
        if (plane.confidence > 0.0) {
            refreshPlanePoints(plane, ctx);
        }
    }
}

void dissolvePlane(PlaneProps& plane, PlaneDetectionContextInternal& ctx) {
    plane.confidence = 0.0;
    for (const std::int32_t id : plane.pointIds) {
        Point3dProps& point = ctx.points[static_cast<std::size_t>(id)];
        if (point.planeId == plane.id) {
            point.planeId = -1;
        }
    }
    plane.pointIds.clear();
    plane.outlierIds.clear();
}

std::int32_t deleteEmptyPlanes(PlaneDetectionContextInternal& ctx) {
    std::vector<PlaneProps>& planes = ctx.planes;
    std::int32_t oldId = 0;
    std::int32_t newId = 0;
    std::size_t kept = 0;
    // oldId follows the position, so labels must equal positions on entry. Example: confidences
    // 0.5, 0, 0.3 remove the middle plane, relabel the last plane's points from 2 to 1, move it to
    // slot 1 and return 1.
    for (std::size_t i = 0; i < planes.size(); ++i, ++oldId) {
        PlaneProps& plane = planes[i];
        if (plane.confidence == 0.0) {
            for (const std::int32_t id : plane.pointIds) {
                Point3dProps& point = ctx.points[static_cast<std::size_t>(id)];
                if (point.planeId == oldId) {
                    point.planeId = -1;
                }
            }
            continue;
        }
        // Planes go in increasing order and newId never exceeds oldId, so a label just lowered
        // cannot match a later plane's larger old id and is never renumbered twice.
        if (oldId != newId) {
            for (const std::int32_t id : plane.pointIds) {
                Point3dProps& point = ctx.points[static_cast<std::size_t>(id)];
                if (point.planeId == oldId) {
                    point.planeId = newId;
                }
            }
        }
        plane.id = newId++;
        if (kept != i) {
            planes[kept] = std::move(plane);
        }
        ++kept;
    }
    const std::int32_t removed = static_cast<std::int32_t>(planes.size() - kept);
    planes.erase(planes.begin() + static_cast<std::ptrdiff_t>(kept), planes.end());
    // A label at or above the new plane count names no surviving plane, e.g. an old id on a point
    // its plane's list did not contain.
    for (Point3dProps& point : ctx.points) {
        if (point.planeId >= newId) {
            point.planeId = -1;
        }
    }
    return removed;
}

void registerPointsInPlanePointsGrid(const PlaneProps& plane, PlaneDetectionContextInternal& ctx) {
    CellGrid<std::uint8_t>& grid = ctx.planePointsGrid;
    if (grid.cells.empty()) {
        return;
    }
    // The count covers every labelled point of the run, not only this plane's, so it stays right
    // after planes were dissolved or renumbered.
    ctx.assignedPoints = static_cast<std::int32_t>(
        std::count_if(ctx.points.begin(), ctx.points.end(), [](const Point3dProps& p) { return p.planeId >= 0; }));
    ctx.assignedPointFraction =
        ctx.points.empty() ? 0.0f : static_cast<float>(ctx.assignedPoints) / static_cast<float>(ctx.points.size());
    for (const std::int32_t id : plane.pointIds) {
        std::size_t element = 0;
        // An inlier for which cellOf finds no cell is skipped; any cell value above 1 counts as
        // covered below.
        if (grid.cellOf(ctx.points[static_cast<std::size_t>(id)].position.data(), element)) {
            grid.cells[element] = 2;
        }
    }
    ctx.coveredCells = static_cast<std::size_t>(
        std::count_if(grid.cells.begin(), grid.cells.end(), [](std::uint8_t cell) { return cell > 1; }));
    ctx.coveredCellFraction = ctx.occupiedCells == 0
                                  ? 0.0f
                                  : static_cast<float>(ctx.coveredCells) / static_cast<float>(ctx.occupiedCells);
}

void updatePointWeights(PlaneDetectionContextInternal& ctx) {
    if (ctx.pointWeights == nullptr) {
        return;
    }
    std::vector<float>& weights = *ctx.pointWeights;
    // Without map info the vector is emptied, so every index is out of range and nothing is set.
    weights.assign(ctx.mapInfo != nullptr ? ctx.mapInfo->mapPoints.size() : 0, 0.0f);
    for (const Point3dProps& point : ctx.points) {
        for (const std::int32_t m : point.mapPointIndices) {
            if (m >= 0 && static_cast<std::size_t>(m) < weights.size()) {
                weights[static_cast<std::size_t>(m)] = 1.0f;
            }
        }
    }
}

}  // namespace recon
