#include "engine/planes/PlaneBookkeeping.h"

#include <cstddef>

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
        if (point.planeId < 0) {
            point.planeId = plane.id;
        }
    }
}

void refreshPlanePoints(const PlaneProps& plane, PlaneDetectionContextInternal& ctx) {
    releasePlanePoints(plane, ctx);
    claimPlanePoints(plane, ctx);
}

void refreshAllPlanePoints(PlaneDetectionContextInternal& ctx) {
    for (const PlaneProps& plane : ctx.planes) {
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

}  // namespace recon
