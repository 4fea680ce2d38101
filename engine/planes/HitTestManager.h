#pragma once

#include "engine/planes/Plane.h"
#include "engine/planes/Ray3.h"
#include "engine/serialization/PointXYZ.h"

#include <Eigen/Core>

#include <vector>

namespace keldra {

// The geometry of a screen hit test: the ray through a touched image position, its first hit on
// a detected plane, the map point nearest to it, and the map points that stand in front of a
// plane hit. Stateless; allocates nothing.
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

    // What a map point in front of a plane hit makes of it (occlusion).
    enum class Occlusion {
        // No map point off the plane on the camera's side lies near the touch: the plane hit
        // stands.
        None,
        // One lies under the touch: it is what the touch meets.
        ByPoint,
        // Some lie near the touch but none under it: the touch may meet the plane or the thing
        // standing on it, so there is no answer.
        Unclear,
    };

    // Whether `point`, on the plane of the hull's vertices, lies in the convex hull (world
    // vertices in hull order): in one of the fan triangles from vertex 0, borders included. An
    // empty hull holds every point (the plane has no bounds); one or two vertices hold none; a
    // point that is not a number lies in none.
    static bool insideHull(const Eigen::Vector3f& point, const std::vector<PointXYZ>& hull);

    // Whether `point`, on the plane, lies within the plane's extent: its hull when detection
    // made one, else the rectangle its inliers span along its axes, widened on every side by the
    // reach of its region growing (a detection without hulls gives none, and the plane does not
    // go on for ever beyond the points it was found on).
    static bool insidePlane(const Eigen::Vector3f& point, const recon::Plane& plane);

    // The nearest hit of the ray through (x, y) on the front side of a live plane of `planes`
    // (removed ones are not reported, so they are not hit), in front of the ray's origin and
    // within the plane's extent (insidePlane); of planes hit at the same distance the earlier
    // one. With a hit: `point` and, when given, `ray` and `hitPlane` (pointing into `planes`)
    // are written, true. Without: `point` is NaN, `ray` (when given) the origin with a zero
    // direction, false; an empty list writes only `point`.
    bool getPlaneHitPoint(float x, float y, const Eigen::Matrix4f& inverseModelViewProjection,
                          const std::vector<recon::Plane>& planes, Eigen::Vector3f& point, recon::Ray3* ray,
                          const recon::Plane** hitPlane = nullptr) const;

    // The map point nearest to the ray through (x, y): of the points in front of the ray's
    // origin, the one seen at the least angle from the ray (its projection nearest to the touch;
    // the first of equals). `point` becomes its foot on the ray, `ray` and `closest` (when given)
    // the ray and the map point. True when the map point's projection lies within `threshold` of
    // the touched position (half the distance in device coordinates, so in units of the image's
    // size); when it does not, the outputs are written all the same. No point in front: `point`
    // is NaN, nothing else is written, false.
    bool getSceneHitPoint(float x, float y, const Eigen::Matrix4f& modelViewProjection,
                          const Eigen::Matrix4f& inverseModelViewProjection, const std::vector<PointXYZ>& points,
                          Eigen::Vector3f& point, recon::Ray3* ray, Eigen::Vector3f* closest, float threshold) const;

    // Whether something standing on `plane` hides its hit `planePoint` under (x, y): of the map
    // points on the camera's side of the plane, farther from it than four times its thickness, and
    // nearer along the ray than the hit, those projecting within `nearTouch` of the touch count
    // when another of them lies at about their distance along the ray (within 15 % of it); a
    // point without such company is taken for a stray and hides nothing. With two or more that
    // count, the one nearest to the touch decides. Within `underTouch` of it (units of the
    // image's size, as getSceneHitPoint's threshold) the touch meets that point: ByPoint, with
    // `point` its foot on the ray and `closest` (when given) the map point. Farther, but within
    // `nearTouch`: Unclear. Else None. `point` is written for ByPoint only.
    Occlusion occludingPoint(float x, float y, const Eigen::Matrix4f& modelViewProjection,
                             const Eigen::Matrix4f& inverseModelViewProjection, const std::vector<PointXYZ>& points,
                             const recon::Plane& plane, const Eigen::Vector3f& planePoint, float underTouch,
                             float nearTouch, Eigen::Vector3f& point, Eigen::Vector3f* closest) const;
};

}  // namespace keldra
