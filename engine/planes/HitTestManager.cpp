#include "engine/planes/HitTestManager.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace keldra {

namespace {

// Map points that must stand in front of a plane hit, near the touch, to hide it.
constexpr int kLeastOccludingPoints = 2;
// How far from a plane, in its thicknesses, a map point stands off it.
constexpr float kClearanceInThicknesses = 4.0f;
// Two map points near a touch stand together when their distances along the ray differ by at
// most this share of the distance.
constexpr float kSameDistance = 0.15f;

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
                                                         const std::vector<PointXYZ>& points,
                                                         const recon::Plane& plane, const Eigen::Vector3f& planePoint,
                                                         float underTouch, float nearTouch, Eigen::Vector3f& point,
                                                         Eigen::Vector3f* closest) const {
    const recon::Ray3 screen = screenRay(x, y, inverseModelViewProjection);
    const Eigen::Vector3f& o = screen.origin;
    const Eigen::Vector3f& d = screen.direction;
    const float hitDistance = (planePoint - o).dot(d);
    // The ray meets the plane's front side, so the camera's side is where the normal points.
    // Points within a few times the plane's thickness of it (the spread of its own inliers) are
    // the plane's, or strays of its surface.
    const float clearance = kClearanceInThicknesses * std::max(plane.distMaxVert, 0.0f);
    struct Candidate {
        const PointXYZ* point;
        float along;
        float touch;
    };
    std::vector<Candidate> candidates;
    for (const PointXYZ& candidate : points) {
        const Eigen::Vector3f p(candidate.x, candidate.y, candidate.z);
        const float s = (p - o).dot(d);
        // Written so that NaN fails.
        if (!(s > 0.0f && s < hitDistance && plane.normal.dot(p - plane.center) > clearance)) {
            continue;
        }
        const float distance = touchDistance(modelViewProjection, p, x, y);
        if (distance <= nearTouch) {
            candidates.push_back({&candidate, s, distance});
        }
    }
    // Something standing there shows as points at about one distance from the camera; a point
    // with no other near its distance is a stray (a wrong triangulation hangs anywhere between
    // the camera and the plane), however many other strays lie elsewhere along the touch's rays.
    float nearest = std::numeric_limits<float>::infinity();
    const PointXYZ* kept = nullptr;
    int nearby = 0;
    for (const Candidate& candidate : candidates) {
        const bool accompanied = std::any_of(candidates.begin(), candidates.end(), [&candidate](const Candidate& other) {
            return &other != &candidate && std::abs(other.along - candidate.along) <= kSameDistance * candidate.along;
        });
        if (!accompanied) {
            continue;
        }
        ++nearby;
        if (candidate.touch < nearest) {
            nearest = candidate.touch;
            kept = candidate.point;
        }
    }
    if (nearby < kLeastOccludingPoints) {
        return Occlusion::None;
    }
    if (!(nearest <= underTouch)) {
        return Occlusion::Unclear;
    }
    const Eigen::Vector3f p(kept->x, kept->y, kept->z);
    point = o + (p - o).dot(d) * d;
    if (closest != nullptr) {
        *closest = p;
    }
    return Occlusion::ByPoint;
}

}  // namespace keldra
