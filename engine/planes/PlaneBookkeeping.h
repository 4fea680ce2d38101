#pragma once

#include "engine/planes/PlaneDetectionContextInternal.h"
#include "engine/planes/PlaneProps.h"

namespace recon {

// Point ownership of a run: a point belongs to at most one plane (its planeId), and a plane
// claims only points without an owner, so among planes refreshed in list order the earlier one
// keeps a shared point.

// Every point owned by the plane loses its owner (a scan of all points).
void releasePlanePoints(const PlaneProps& plane, PlaneDetectionContextInternal& ctx);
// Every inlier of the plane without an owner gets the plane.
void claimPlanePoints(const PlaneProps& plane, PlaneDetectionContextInternal& ctx);
// Release, then claim.
void refreshPlanePoints(const PlaneProps& plane, PlaneDetectionContextInternal& ctx);
// Refreshes every plane with a positive confidence, in list order.
void refreshAllPlanePoints(PlaneDetectionContextInternal& ctx);
// Confidence 0; its inliers it owns lose their owner; its inliers and outliers are emptied.
void dissolvePlane(PlaneProps& plane, PlaneDetectionContextInternal& ctx);

}  // namespace recon
