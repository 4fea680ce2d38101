#include "engine/planes/HitTestManager.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace keldra {

namespace {

// A map point stands clear of a plane when it lies farther from it than this many of its
// thicknesses (the spread of its own inliers), and than this share of the hit's distance: a
// triangulated point's error grows with its distance, and a well-fitted thin plane must not make
// the surface's strays stand out.
constexpr float kClearanceInThicknesses = 4.0f;
constexpr float kLeastClearance = 0.05f;
// A point whose depth the map has measured: seen from at least this many keyframes, across at
// least this angle (degrees).
constexpr std::int32_t kLeastMeasurements = 2;
constexpr float kLeastParallax = 1.0f;
// A standing point is taken for something standing there in company: another standing point
// within this share of its distance from the camera, at about its height (heights within this
// share of the taller). A wrong triangulation hangs alone at any height, with a few keyframes
// and a few degrees of parallax like a true point's; alone, a point counts only when measured
// from this many keyframes across this angle.
constexpr float kCompanyReach = 0.15f;
constexpr float kSameHeight = 0.1f;
constexpr std::int32_t kLoneMeasurements = 3;
constexpr float kLoneParallax = 10.0f;
// A top answers touches within this share of its nearest point's distance from its points.
constexpr float kTopReach = 0.1f;
// A plane hit behind something standing within this touch distance (units of the image's size)
// is refused where no inlier of the plane lies within this share of the hit's distance: the map
// has not seen the plane there, which may run on under the thing.
constexpr float kUnseenReach = 0.15f;
constexpr float kInlierReach = 0.05f;

// A plane counts as facing the ray from this cosine on (2^-22 short of perpendicular).
constexpr float kFacingCosine = -2.384185791015625e-7f;

Eigen::Vector3f notANumber() {
    return Eigen::Vector3f::Constant(std::numeric_limits<float>::quiet_NaN());
}

// The world point at device coordinates (ndcX, ndcY, ndcZ).
Eigen::Vector3d unproject(const Eigen::Matrix4d& inverse, double ndcX, double ndcY, double ndcZ) {
    const Eigen::Vector4d p = inverse * Eigen::Vector4d(ndcX, ndcY, ndcZ, 1.0);
    return p.head<3>() / p.w();
}

// How far the projection of `p` lies from the touched position (x, y): half the distance in
// device coordinates, so in units of the image's size.
float touchDistance(const Eigen::Matrix4f& modelViewProjection, const Eigen::Vector3f& p, float x, float y) {
    const Eigen::Vector4f c = modelViewProjection * Eigen::Vector4f(p.x(), p.y(), p.z(), 1.0f);
    const float a = c.x() / c.w();
    const float b = c.y() / c.w();
    const float ndcX = 2.0f * x - 1.0f;
    const float ndcY = 1.0f - 2.0f * y;
    return 0.5f * std::sqrt((a - ndcX) * (a - ndcX) + (b - ndcY) * (b - ndcY));
}

Eigen::Vector3f position(const MeasuredPointCloud& points, std::size_t i) {
    const PointXYZ& p = points.positions[i];
    return {p.x, p.y, p.z};
}

// Signed distance from the plane, positive on the side its normal points to.
float heightAbove(const recon::Plane& plane, const Eigen::Vector3f& p) {
    return plane.normal.dot(p - plane.center);
}

// A map point clear of a plane, at its distance along the touch's ray.
struct Standing {
    std::size_t index;
    Eigen::Vector3f position;
    float height;
    float along;
};

// A standing point in front of a plane hit near the touch, projecting `touch` from it.
struct Occluder {
    std::size_t index;
    float along;
    float height;
    float touch;
};

// Whether two points stand at about one height above a plane.
bool sameHeight(float a, float b) {
    return std::abs(a - b) <= kSameHeight * std::max(a, b);
}

bool measuredAtLeast(const MeasuredPointCloud& points, std::size_t i, std::int32_t measurements, float parallax) {
    return i < points.measurementCounts.size() && i < points.maxParallax.size() &&
           points.measurementCounts[i] >= measurements && points.maxParallax[i] >= parallax;
}

// Whether an inlier of the plane (a point within its thickness of it) lies within `reach` of
// `planePoint`.
bool nearAnInlier(const MeasuredPointCloud& points, const recon::Plane& plane, const Eigen::Vector3f& planePoint,
                  float reach) {
    const float thickness = std::max(plane.distMaxVert, 0.0f);
    for (std::size_t i = 0; i < points.positions.size(); ++i) {
        const Eigen::Vector3f p = position(points, i);
        if (std::abs(heightAbove(plane, p)) <= thickness && (p - planePoint).norm() <= reach) {
            return true;
        }
    }
    return false;
}

}  // namespace

recon::Ray3 HitTestManager::screenRay(float x, float y, const Eigen::Matrix4f& inverseModelViewProjection) {
    // In double: the far plane lies thousands of units away, where float steps are millimetres.
    const Eigen::Matrix4d inverse = inverseModelViewProjection.cast<double>();
    const double ndcX = 2.0 * static_cast<double>(x) - 1.0;
    const double ndcY = 1.0 - 2.0 * static_cast<double>(y);
    const Eigen::Vector3d origin = unproject(inverse, ndcX, ndcY, -1.0);
    Eigen::Vector3d direction = unproject(inverse, ndcX, ndcY, 1.0) - origin;
    if (direction.squaredNorm() > 0.0) {
        direction.normalize();
    }
    recon::Ray3 ray;
    ray.origin = origin.cast<float>();
    ray.direction = direction.cast<float>();
    return ray;
}

bool HitTestManager::insideHull(const Eigen::Vector3f& point, const std::vector<PointXYZ>& hull) {
    if (hull.empty()) {
        return true;
    }
    const auto vertex = [&hull](std::size_t k) { return Eigen::Vector3f(hull[k].x, hull[k].y, hull[k].z); };
    const Eigen::Vector3f p0 = vertex(0);
    const Eigen::Vector3f w = point - p0;
    for (std::size_t k = 1; k + 1 < hull.size(); ++k) {
        const Eigen::Vector3f e0 = vertex(k) - p0;
        const Eigen::Vector3f e1 = vertex(k + 1) - p0;
        const float d00 = e0.dot(e0);
        const float d01 = e0.dot(e1);
        const float d11 = e1.dot(e1);
        const float d0w = e0.dot(w);
        const float d1w = e1.dot(w);
        const float inverse = 1.0f / (d00 * d11 - d01 * d01);
        const float u = (d11 * d0w - d01 * d1w) * inverse;
        const float v = (d00 * d1w - d01 * d0w) * inverse;
        // Written so that NaN fails.
        if (u >= 0.0f && v >= 0.0f && u + v <= 1.0f) {
            return true;
        }
    }
    return false;
}

bool HitTestManager::insidePlane(const Eigen::Vector3f& point, const recon::Plane& plane) {
    if (!plane.convexHull.points3d.empty()) {
        return insideHull(point, plane.convexHull.points3d);
    }
    const Eigen::Vector3f offset = point - plane.center;
    const float u = offset.dot(plane.xAxis);
    const float v = offset.dot(plane.yAxis);
    const float reach = std::max(plane.distMaxHoriz, 0.0f);
    // Written so that NaN fails.
    return u >= plane.uMin - reach && u <= plane.uMax + reach && v >= plane.vMin - reach && v <= plane.vMax + reach;
}

bool HitTestManager::getPlaneHitPoint(float x, float y, const Eigen::Matrix4f& inverseModelViewProjection,
                                      const std::vector<recon::Plane>& planes, Eigen::Vector3f& point,
                                      recon::Ray3* ray, const recon::Plane** hitPlane) const {
    point = notANumber();
    if (planes.empty()) {
        return false;
    }
    const recon::Ray3 screen = screenRay(x, y, inverseModelViewProjection);
    const Eigen::Vector3f& o = screen.origin;
    const Eigen::Vector3f& d = screen.direction;
    float best = std::numeric_limits<float>::max();
    const recon::Plane* hit = nullptr;
    Eigen::Vector3f found = notANumber();
    for (const recon::Plane& plane : planes) {
        if (plane.removed != 0) {
            continue;
        }
        const float denominator = plane.normal.dot(d);
        // Only the front side is hit (NaN fails too).
        if (!(denominator <= kFacingCosine)) {
            continue;
        }
        const float t = -plane.normal.dot(o - plane.center) / denominator;
        // Behind the camera is no hit; a farther or equally far plane loses to the earlier one.
        if (!(t >= 0.0f) || !(t < best)) {
            continue;
        }
        const Eigen::Vector3f h = o + t * d;
        if (!insidePlane(h, plane)) {
            continue;
        }
        best = t;
        found = h;
        hit = &plane;
    }
    if (hit != nullptr) {
        point = found;
        if (hitPlane != nullptr) {
            *hitPlane = hit;
        }
    }
    if (ray != nullptr) {
        ray->origin = o;
        ray->direction = hit != nullptr ? d : Eigen::Vector3f::Zero();
    }
    return hit != nullptr;
}

bool HitTestManager::getSceneHitPoint(float x, float y, const Eigen::Matrix4f& modelViewProjection,
                                      const Eigen::Matrix4f& inverseModelViewProjection,
                                      const std::vector<PointXYZ>& points, Eigen::Vector3f& point, recon::Ray3* ray,
                                      Eigen::Vector3f* closest, float threshold) const {
    point = notANumber();
    if (points.empty()) {
        return false;
    }
    const recon::Ray3 screen = screenRay(x, y, inverseModelViewProjection);
    const Eigen::Vector3f& o = screen.origin;
    const Eigen::Vector3f& d = screen.direction;
    float bestScore = std::numeric_limits<float>::infinity();
    const PointXYZ* kept = nullptr;
    Eigen::Vector3f keptFoot = notANumber();
    for (const PointXYZ& candidate : points) {
        const Eigen::Vector3f p(candidate.x, candidate.y, candidate.z);
        const float s = (p - o).dot(d);
        if (!(s >= 0.0f)) {
            continue;
        }
        const Eigen::Vector3f q = o + s * d;
        // The squared tangent of the angle between the ray and the point: a near point a little
        // off the ray must not beat a far one on it, which the touch shows. At s = 0 the score
        // is infinite or not a number and never kept.
        const float score = (p - q).squaredNorm() / (s * s);
        if (score < bestScore) {
            bestScore = score;
            kept = &candidate;
            keptFoot = q;
        }
    }
    if (kept == nullptr) {
        return false;
    }
    const Eigen::Vector3f p(kept->x, kept->y, kept->z);
    point = keptFoot;
    if (ray != nullptr) {
        *ray = screen;
    }
    if (closest != nullptr) {
        *closest = p;
    }
    return threshold >= touchDistance(modelViewProjection, p, x, y);
}

HitTestManager::Occlusion HitTestManager::occludingPoint(float x, float y, const Eigen::Matrix4f& modelViewProjection,
                                                         const Eigen::Matrix4f& inverseModelViewProjection,
                                                         const MeasuredPointCloud& points, const recon::Plane& plane,
                                                         const Eigen::Vector3f& planePoint, float underTouch,
                                                         float nearTouch, Eigen::Vector3f& point,
                                                         Eigen::Vector3f* closest) const {
    const recon::Ray3 screen = screenRay(x, y, inverseModelViewProjection);
    const Eigen::Vector3f& o = screen.origin;
    const Eigen::Vector3f& d = screen.direction;
    const float hitDistance = (planePoint - o).dot(d);
    const float clearance = std::max(kClearanceInThicknesses * std::max(plane.distMaxVert, 0.0f),
                                     kLeastClearance * hitDistance);
    // The points that stand clear of the plane, measured well enough to be believed where they
    // are, by their distance along the ray; a lone one stands for something only when measured
    // better still. Scratch per thread: a touch allocates nothing once warm.
    thread_local std::vector<Standing> standing;
    standing.clear();
    for (std::size_t i = 0; i < points.positions.size(); ++i) {
        const Eigen::Vector3f p = position(points, i);
        const float height = heightAbove(plane, p);
        const float along = (p - o).dot(d);
        // Written so that NaN fails; an infinite distance would not sort.
        if (height > clearance && std::isfinite(along) &&
            measuredAtLeast(points, i, kLeastMeasurements, kLeastParallax)) {
            standing.push_back({i, p, height, along});
        }
    }
    std::sort(standing.begin(), standing.end(), [](const Standing& a, const Standing& b) {
        return a.along < b.along || (a.along == b.along && a.index < b.index);
    });
    const auto credible = [&points](const Standing& point) {
        if (measuredAtLeast(points, point.index, kLoneMeasurements, kLoneParallax)) {
            return true;
        }
        // A companion within the reach differs from the point by at most the reach along the ray.
        const float reach = kCompanyReach * point.along;
        const auto from = std::lower_bound(standing.begin(), standing.end(), point.along - reach,
                                           [](const Standing& s, float along) { return s.along < along; });
        return std::any_of(from, standing.end(), [&point, reach](const Standing& other) {
                   return other.along <= point.along + reach && other.index != point.index &&
                          (other.position - point.position).norm() <= reach && sameHeight(other.height, point.height);
               });
    };

    thread_local std::vector<Occluder> near;
    near.clear();
    bool hidden = false;
    for (const Standing& point : standing) {
        if (!(point.along > 0.0f && point.along < hitDistance)) {
            continue;
        }
        const float touch = touchDistance(modelViewProjection, point.position, x, y);
        if (!(touch <= std::max(nearTouch, kUnseenReach)) || !credible(point)) {
            continue;
        }
        hidden = true;
        if (touch <= nearTouch) {
            near.push_back({point.index, point.along, point.height, touch});
        }
    }
    if (near.empty()) {
        return hidden && !nearAnInlier(points, plane, planePoint, kInlierReach * hitDistance) ? Occlusion::Unclear
                                                                                               : Occlusion::None;
    }
    const Occluder& nearest = *std::min_element(
        near.begin(), near.end(), [](const Occluder& a, const Occluder& b) { return a.touch < b.touch; });
    if (!(nearest.touch <= underTouch)) {
        return Occlusion::Unclear;
    }
    // What stands there is taken to have a top parallel to the plane, at the median height of the
    // points near the touch that agree with the nearest: one point's height is as uncertain as
    // its depth, and a thing's top is where touches on it land.
    thread_local std::vector<const Occluder*> group;
    thread_local std::vector<float> heights;
    group.clear();
    heights.clear();
    for (const Occluder& occluder : near) {
        if (sameHeight(occluder.height, nearest.height)) {
            group.push_back(&occluder);
            heights.push_back(occluder.height);
        }
    }
    const auto middle = heights.begin() + static_cast<std::ptrdiff_t>(heights.size() / 2);
    std::nth_element(heights.begin(), middle, heights.end());
    const float top =
        heights.size() % 2 == 1 ? *middle : 0.5f * (*middle + *std::max_element(heights.begin(), middle));
    const float atTop = (top - heightAbove(plane, o)) / plane.normal.dot(d);
    if (!(atTop > 0.0f && atTop < hitDistance)) {
        return Occlusion::Unclear;
    }
    const Eigen::Vector3f onTop = o + atTop * d;
    // The top answers only near the points it was taken from; farther on, the touch may meet
    // anything.
    const bool reached = std::any_of(group.begin(), group.end(), [&](const Occluder* occluder) {
        Eigen::Vector3f offset = onTop - position(points, occluder->index);
        offset -= offset.dot(plane.normal) * plane.normal;
        return offset.norm() <= kTopReach * nearest.along;
    });
    if (!reached) {
        return Occlusion::Unclear;
    }
    point = onTop;
    if (closest != nullptr) {
        *closest = position(points, nearest.index);
    }
    return Occlusion::ByPoint;
}

}  // namespace keldra
