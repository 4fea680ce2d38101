/*
 * Builds and queries the convex hull of a plane's points. getConvexHull runs a monotone chain over
 * plane coordinates, and evaluateConvexHullPoints3dFromPoints2d lifts the chosen vertices back
 * into the plane. updateConvexHull chains the two, stores the median vertex as hullCenter and
 * prunes the outlier lists with pointInConvexHull. That test fans triangles from the first vertex,
 * so it relies on the counter-clockwise vertex order that getConvexHull gives.
 */
#include "engine/planes/ConvexHull.h"

#include "engine/planes/PlaneCoordinates.h"
#include "engine/planes/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace recon {

namespace {

// Cross product of o->a and o->b, positive for a counter-clockwise turn: o (0,0), a (1,0), b (1,1)
// gives 1.
float hullTurn(const IdxPoint& o, const IdxPoint& a, const IdxPoint& b) {
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// Keeps, in order, the listed points whose projection onto the plane lies over its hull.
void keepOverHull(std::vector<std::int32_t>& ids, const PlaneProps& plane, const PlaneDetectionContextInternal& ctx) {
    // Every test pulls towards the plane's stored hull center instead of averaging the vertices
    // again on each call.
    const std::optional<Eigen::Vector3f> reference = plane.hullCenter;
    std::size_t kept = 0;
    for (const std::int32_t id : ids) {
        const Eigen::Vector3f p = positionOf(ctx.points[static_cast<std::size_t>(id)]);
        // Removes p's component along the normal, so the hull test sees p's position within the
        // plane.
        const float s = dot3(p - plane.center, plane.normal);
        if (pointInConvexHull(plane.convexHull.points3d, p - s * plane.normal, 0.01f, reference)) {
            // Compacts in place and keeps order: kept never passes the id being read.
            ids[kept++] = id;
        }
    }
    ids.resize(kept);
}

}  // namespace

void getConvexHull(const std::vector<std::array<float, 2>>& points, std::vector<std::int32_t>& hull) {
    hull.clear();
    std::vector<IdxPoint> sorted;
    sorted.reserve(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        // Dropped points keep their original index i, so hull entries still index `points`.
        if (!std::isnan(points[i][0]) && !std::isnan(points[i][1])) {
            sorted.push_back({points[i][0], points[i][1], static_cast<std::int32_t>(i)});
        }
    }
    const std::size_t n = sorted.size();
    if (n < 3) {
        return;
    }
    std::sort(sorted.begin(), sorted.end());

    // The lower chain holds at most n points and the upper adds at most n - 1, so 2n slots
    // suffice.
    std::vector<IdxPoint> chain(2 * n);
    std::size_t k = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Popping on zero as well as clockwise turns keeps collinear and repeated points off the
        // hull.
        while (k >= 2 && hullTurn(chain[k - 2], chain[k - 1], sorted[i]) <= 0.0f) {
            --k;
        }
        chain[k++] = sorted[i];
    }
    // The upper chain never pops below this, which keeps the lower chain and its last point, the
    // largest one.
    const std::size_t lowerEnd = k + 1;
    for (std::size_t i = n - 1; i-- > 0;) {
        while (k >= lowerEnd && hullTurn(chain[k - 2], chain[k - 1], sorted[i]) <= 0.0f) {
            --k;
        }
        chain[k++] = sorted[i];
    }
    // The last chain point repeats the first and is dropped. Square (0,0),(1,0),(1,1),(0,1): the
    // lower chain is (0,0),(1,0),(1,1), the upper adds (0,1),(0,0), and the hull is the first
    // four.
    hull.reserve(k - 1);
    for (std::size_t i = 0; i + 1 < k; ++i) {
        hull.push_back(chain[i].index);
    }
}

void evaluateConvexHullPoints3dFromPoints2d(const std::vector<std::int32_t>& hull, const PlaneProps& plane,
                                            ConvexHull3D& output) {
    output.points3d.resize(hull.size());
    output.points2d.resize(hull.size());
    for (std::size_t i = 0; i < hull.size(); ++i) {
        const std::array<float, 2>& uv = plane.points2d[static_cast<std::size_t>(hull[i])];
        const Eigen::Vector3f p = (plane.center + uv[0] * plane.xAxis) + uv[1] * plane.yAxis;
        output.points3d[i] = keldra::PointXYZ{p.x(), p.y(), p.z()};
        output.points2d[i] = keldra::PointXY{uv[0], uv[1]};
    }
}

void updateConvexHull(PlaneProps& plane, const PlaneDetectionContextInternal& ctx, bool recomputePoints2d) {
    if (recomputePoints2d) {
        evaluatePlanePoints2d(plane.pointIds, ctx.points, plane.center, plane.xAxis, plane.yAxis, plane.uMin,
                              plane.vMin, plane.uMax, plane.vMax, plane.points2d);
    }
    std::vector<std::int32_t> hull;
    // Indices into plane.points2d, as the lifting step below expects.
    getConvexHull(plane.points2d, hull);
    plane.convexHull.points3d.clear();
    plane.convexHull.points2d.clear();
    evaluateConvexHullPoints3dFromPoints2d(hull, plane, plane.convexHull);
    // Set before the pruning, so the outlier tests pull towards the new hull's center.
    plane.hullCenter = hullVertexMedian(plane.convexHull.points3d);
    keepOverHull(plane.outlierIds, plane, ctx);
    keepOverHull(plane.outlierExtendedIds, plane, ctx);
}

bool pointInConvexHull(const std::vector<keldra::PointXYZ>& hull, const Eigen::Vector3f& point, float margin,
                       const std::optional<Eigen::Vector3f>& reference) {
    const std::size_t n = hull.size();
    if (n < 3) {
        return false;
    }
    Eigen::Vector3f c;
    if (reference) {
        c = *reference;
    } else {
        double sx = 0.0;
        double sy = 0.0;
        double sz = 0.0;
        for (const keldra::PointXYZ& v : hull) {
            sx += v.x;
            sy += v.y;
            sz += v.z;
        }
        const double count = static_cast<double>(n);
        c = Eigen::Vector3f(static_cast<float>(sx / count), static_cast<float>(sy / count),
                            static_cast<float>(sz / count));
    }
    // The pull is formed in double precision: a point on an edge moves inside by the margin.
    const double keep = 1.0 - static_cast<double>(margin);
    // With margin 0.01, a point 10 from the center moves to 9.9 from it.
    const Eigen::Vector3f offset = point - c;
    const Eigen::Vector3f q(static_cast<float>(static_cast<double>(c.x()) + static_cast<double>(offset.x()) * keep),
                            static_cast<float>(static_cast<double>(c.y()) + static_cast<double>(offset.y()) * keep),
                            static_cast<float>(static_cast<double>(c.z()) + static_cast<double>(offset.z()) * keep));

    const Eigen::Vector3f v0(hull[0].x, hull[0].y, hull[0].z);
    const Eigen::Vector3f w = q - v0;
    // Solves w = s a + t b through the 2x2 Gram system. With a (1,0,0), b (0,1,0) and w
    // (0.25,0.25,0) it gives s = t = 0.25, which is inside. A collinear triangle gives an infinite
    // k, so its comparisons fail.
    for (std::size_t i = 1; i + 1 < n; ++i) {
        const Eigen::Vector3f a = Eigen::Vector3f(hull[i].x, hull[i].y, hull[i].z) - v0;
        const Eigen::Vector3f b = Eigen::Vector3f(hull[i + 1].x, hull[i + 1].y, hull[i + 1].z) - v0;
        const float aa = dot3(a, a);
        const float ab = dot3(a, b);
        const float aw = dot3(a, w);
        const float bb = dot3(b, b);
        const float bw = dot3(b, w);
        const float k = 1.0f / (aa * bb - ab * ab);
        const float s = (bb * aw - ab * bw) * k;
        const float t = (aa * bw - ab * aw) * k;
        if (s >= 0.0f && t >= 0.0f && s + t <= 1.0f) {
            return true;
        }
    }
    return false;
}

Eigen::Vector3f hullVertexMedian(const std::vector<keldra::PointXYZ>& vertices) {
    if (vertices.empty()) {
        return Eigen::Vector3f::Zero();
    }
    std::vector<float> x;
    std::vector<float> y;
    std::vector<float> z;
    x.reserve(vertices.size());
    y.reserve(vertices.size());
    z.reserve(vertices.size());
    for (const keldra::PointXYZ& v : vertices) {
        x.push_back(v.x);
        y.push_back(v.y);
        z.push_back(v.z);
    }
    // Each axis is sorted on its own, so the result need not be one of the vertices; for 4
    // vertices it takes the upper of the middle two.
    const std::size_t middle = vertices.size() / 2;
    std::sort(x.begin(), x.end(), lessNanLast);
    std::sort(y.begin(), y.end(), lessNanLast);
    std::sort(z.begin(), z.end(), lessNanLast);
    return Eigen::Vector3f(x[middle], y[middle], z[middle]);
}

}  // namespace recon
