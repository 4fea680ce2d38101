#pragma once

#include "engine/map/MeasuredPointCloud.h"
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

    // What the map shows standing in front of a plane hit makes of it (occlusion).
    enum class Occlusion {
        // Nothing credible stands in front of the hit near the touch: the plane hit stands.
        None,
        // Something stands under the touch: the touch meets it.
        ByPoint,
        // Something stands near the touch but not under it, or the map has not seen the plane
        // where the hit lies behind something standing: there is no answer.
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

    // Whether something standing on `plane` hides its hit `planePoint` under (x, y). A map point
    // stands when it lies on the camera's side of the plane, clear of it by four times its
    // thickness and by 5 % of the hit's distance, and the map has measured its depth (two
    // keyframes, 1 degree of parallax); it counts as something standing there when another
    // standing point lies within 15 % of its distance from the camera at about its height
    // (within 10 %), or when it is measured from three keyframes across 10 degrees; another lone
    // one is taken for a stray. Of those nearer along the ray than the
    // hit and projecting within `nearTouch` of the touch, the one nearest to the touch decides:
    // within `underTouch` of it (units of the image's size, as getSceneHitPoint's threshold) the
    // touch meets the thing's top, taken parallel to the plane at the median height of the
    // points agreeing with it, where the ray reaches that height in front of the hit and near
    // them: ByPoint, with `point` there and `closest` (when given) the deciding map point.
    // Otherwise Unclear. Without one near the touch, a hit behind something standing a little
    // farther off (within 0.15) with no inlier of the plane within 5 % of its distance is
    // Unclear; else None. `point` is written for ByPoint only.
    Occlusion occludingPoint(float x, float y, const Eigen::Matrix4f& modelViewProjection,
                             const Eigen::Matrix4f& inverseModelViewProjection, const MeasuredPointCloud& points,
                             const recon::Plane& plane, const Eigen::Vector3f& planePoint, float underTouch,
                             float nearTouch, Eigen::Vector3f& point, Eigen::Vector3f* closest) const;
};

}  // namespace keldra
