#pragma once

#include "engine/planes/ConvexHull3D.h"
#include "engine/planes/PlaneDetectionContextInternal.h"
#include "engine/planes/PlaneProps.h"

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace recon {

// A 2-D point with its position in the input list; ordered by x, then y.
struct IdxPoint {
    float x;
    float y;
    std::int32_t index;

    bool operator<(const IdxPoint& other) const { return x < other.x || (x == other.x && y < other.y); }
};

// The input positions of the convex hull's vertices, counter-clockwise from the point of
// smallest x (then smallest y). Points with a not-a-number coordinate are left out; collinear and
// repeated points are no vertices; fewer than 3 usable points give an empty hull.
void getConvexHull(const std::vector<std::array<float, 2>>& points, std::vector<std::int32_t>& hull);

// Both vertex lists of the hull whose indices point into plane.points2d; the world vertices lie
// in the plane (center + u xAxis + v yAxis).
void evaluateConvexHullPoints3dFromPoints2d(const std::vector<std::int32_t>& hull, const PlaneProps& plane,
                                            ConvexHull3D& output);

// Rebuilds the plane's hull (first its plane coordinates and bounds from its inliers, when
// asked), sets hullCenter to the hull's per-axis median vertex and keeps in both outlier lists
// only the points whose projection onto the plane lies over the hull.
void updateConvexHull(PlaneProps& plane, const PlaneDetectionContextInternal& ctx, bool recomputePoints2d);

// Whether `point` (already on the hull's plane) lies inside the hull once pulled by `margin`
// (a fraction) towards the reference point, or towards the vertices' mean when none is given.
// Fewer than 3 vertices hold nothing. Allocates nothing.
bool pointInConvexHull(const std::vector<keldra::PointXYZ>& hull, const Eigen::Vector3f& point, float margin,
                       const std::optional<Eigen::Vector3f>& reference);

// Per axis, the element n / 2 of the n sorted vertex coordinates; (0, 0, 0) for no vertex.
Eigen::Vector3f hullVertexMedian(const std::vector<keldra::PointXYZ>& vertices);

}  // namespace recon
