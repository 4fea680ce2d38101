#pragma once

#include "engine/planes/Plane.h"
#include "engine/planes/Ray3.h"
#include "engine/serialization/PointXYZ.h"

#include <Eigen/Core>

#include <vector>

namespace keldra {

// The geometry of a screen hit test: the ray through a touched image position, its first hit on
// a detected plane, and the map point nearest to it. Stateless; allocates nothing.
//
// Image positions x, y are normalised to 0..1 over the camera image, x to the right, y
// downwards (normalised device coordinates 2x - 1 and 1 - 2y). The model-view-projection takes
// world points to the clip space of the camera's projection (w = depth, near plane at device
// depth -1, far plane at 1).
class HitTestManager {
public:
    // The ray through (x, y): from the world point under the position on the near plane towards
    // the one on the far plane, so it runs along the camera's line of sight through the
    // position. The direction is normalised unless it has no length.
    static recon::Ray3 screenRay(float x, float y, const Eigen::Matrix4f& inverseModelViewProjection);

    // Whether `point`, on the plane of the hull's vertices, lies in the convex hull (world
    // vertices in hull order): in one of the fan triangles from vertex 0, borders included. An
    // empty hull holds every point (the plane has no bounds); one or two vertices hold none; a
    // point that is not a number lies in none.
    static bool insideHull(const Eigen::Vector3f& point, const std::vector<PointXYZ>& hull);

    // The nearest hit of the ray through (x, y) on the front side of a plane of `planes` (every
    // plane of the list), in front of the ray's origin and inside the plane's hull; of planes
    // hit at the same distance the earlier one. With a hit: `point` and, when given, `ray`
    // are written, true. Without: `point` is NaN, `ray` (when given) the origin with a zero
    // direction, false; an empty list writes only `point`.
    bool getPlaneHitPoint(float x, float y, const Eigen::Matrix4f& inverseModelViewProjection,
                          const std::vector<recon::Plane>& planes, Eigen::Vector3f& point, recon::Ray3* ray) const;

    // The map point nearest to the ray through (x, y): of the points in front of the ray's
    // origin, the one of the least squared distance from the ray over its distance along it
    // (the first of equals). `point` becomes its foot on the ray, `ray` and `closest` (when
    // given) the ray and the map point. True when the map point's projection lies within
    // `threshold` of the touched position (half the distance in device coordinates, so in
    // units of the image's size); when it does not, the outputs are written all the same. No
    // point in front: `point` is NaN, nothing else is written, false.
    bool getSceneHitPoint(float x, float y, const Eigen::Matrix4f& modelViewProjection,
                          const Eigen::Matrix4f& inverseModelViewProjection, const std::vector<PointXYZ>& points,
                          Eigen::Vector3f& point, recon::Ray3* ray, Eigen::Vector3f* closest, float threshold) const;
};

}  // namespace keldra
