#pragma once

#include "engine/planes/PlaneDetectionContextInternal.h"
#include "engine/planes/PlaneProps.h"

#include <cstdint>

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

// Removes the dissolved planes (confidence exactly 0) and renumbers the others and their points'
// labels so that ids equal positions again; labels of no plane left become -1. Returns the number
// removed.
std::int32_t deleteEmptyPlanes(PlaneDetectionContextInternal& ctx);

// Marks the cells of the plane's inliers as covered in the plane-points grid and refreshes the
// run's coverage: the share of occupied cells covered and the share of points with a plane.
// Nothing happens while the grid has no cells.
void registerPointsInPlanePointsGrid(const PlaneProps& plane, PlaneDetectionContextInternal& ctx);

// With a weight vector: one entry per snapshot point, 1 for the points a working point stands
// for, 0 for the rest.
void updatePointWeights(PlaneDetectionContextInternal& ctx);

}  // namespace recon
