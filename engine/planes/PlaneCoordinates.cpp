/*
 * Projects listed points onto a plane frame and measures their spread. Both point-listing
 * functions go through startBounds and addPlanePoint, so each call resets the output and bounds
 * and then fills them in input order. evaluatePlaneExtension finds a main direction from the
 * points' mean and the width across it within the plane, and getPoints3dMedian takes a median on
 * each axis.
 */
#include "engine/planes/PlaneCoordinates.h"

#include "engine/planes/VectorMath.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace recon {

namespace {

// Appends the point's plane coordinates and widens the bounds to them.
void addPlanePoint(const Eigen::Vector3f& p, const Eigen::Vector3f& center, const Eigen::Vector3f& xAxis,
                   const Eigen::Vector3f& yAxis, double& uMin, double& vMin, double& uMax, double& vMax,
                   std::vector<std::array<float, 2>>& points2d) {
    const Eigen::Vector3f d = p - center;
    const float u = dot3(xAxis, d);
    const float v = dot3(yAxis, d);
    // Coordinates are computed in float and only compared in double; a not-a-number value fails
    // every comparison and leaves the bounds unchanged, but it is still appended.
    const double wideU = u;
    const double wideV = v;
    if (wideU < uMin) {
        uMin = wideU;
    }
    if (wideU > uMax) {
        uMax = wideU;
    }
    if (wideV < vMin) {
        vMin = wideV;
    }
    if (wideV > vMax) {
        vMax = wideV;
    }
    points2d.push_back({u, v});
}

void startBounds(std::size_t count, double& uMin, double& vMin, double& uMax, double& vMax,
                 std::vector<std::array<float, 2>>& points2d) {
    points2d.clear();
    points2d.reserve(count);
    // Starting at the largest float, held in double, lets the first real coordinate replace both
    // ends of each bound.
    const double largest = std::numeric_limits<float>::max();
    uMin = largest;
    vMin = largest;
    uMax = -largest;
    vMax = -largest;
}

}  // namespace

void evaluatePlanePoints2d(const std::vector<std::int32_t>& ids, const std::vector<Point3dProps>& points,
                           const Eigen::Vector3f& center, const Eigen::Vector3f& xAxis, const Eigen::Vector3f& yAxis,
                           double& uMin, double& vMin, double& uMax, double& vMax,
                           std::vector<std::array<float, 2>>& points2d) {
    startBounds(ids.size(), uMin, vMin, uMax, vMax, points2d);
    for (const std::int32_t id : ids) {
        addPlanePoint(positionOf(points[static_cast<std::size_t>(id)]), center, xAxis, yAxis, uMin, vMin, uMax, vMax,
                      points2d);
    }
}

void evaluatePlanePoints2d(const std::vector<Eigen::Vector3f>& positions, const Eigen::Vector3f& center,
                           const Eigen::Vector3f& xAxis, const Eigen::Vector3f& yAxis, double& uMin, double& vMin,
                           double& uMax, double& vMax, std::vector<std::array<float, 2>>& points2d) {
    startBounds(positions.size(), uMin, vMin, uMax, vMax, points2d);
    for (const Eigen::Vector3f& p : positions) {
        addPlanePoint(p, center, xAxis, yAxis, uMin, vMin, uMax, vMax, points2d);
    }
}

void evaluatePlaneExtension(const std::vector<std::int32_t>& ids, const std::vector<Point3dProps>& points,
                            const Eigen::Vector3f& normal, float& extensionMax, float& extensionWidth) {
    extensionMax = 0.0f;
    extensionWidth = 0.0f;
    if (ids.size() < 3) {
        return;
    }
    Eigen::Vector3f sum = Eigen::Vector3f::Zero();
    for (const std::int32_t id : ids) {
        sum += positionOf(points[static_cast<std::size_t>(id)]);
    }
    const Eigen::Vector3f mean = sum / static_cast<float>(ids.size());

    double farthest = 0.0;
    Eigen::Vector3f farthestPoint = mean;
    bool found = false;
    for (const std::int32_t id : ids) {
        const Eigen::Vector3f p = positionOf(points[static_cast<std::size_t>(id)]);
        const float d2 = squaredDistance(p, mean);
        // The test is strict, so the first of equally far points wins and a point at the mean
        // never sets found.
        if (static_cast<double>(d2) > farthest) {
            farthest = d2;
            farthestPoint = p;
            found = true;
        }
    }
    // With every point at the mean there is no main direction: both extents stay 0.
    if (!found) {
        return;
    }
    extensionMax = std::sqrt(static_cast<float>(farthest));
    // Crossing the normal with the main direction gives the in-plane direction at right angles to
    // it. Example: normal z and points (-3,0,0), (3,0,0), (0,1,0), (0,-1,0) have mean 0; the first
    // point is farthest, so extensionMax is 3, across is (0,-1,0) and the width is 1, measured
    // from the mean to the farther side.
    const Eigen::Vector3f across = unitVector(normal.cross(farthestPoint - mean));
    for (const std::int32_t id : ids) {
        const float distance = std::fabs(dot3(positionOf(points[static_cast<std::size_t>(id)]) - mean, across));
        if (distance > extensionWidth) {
            extensionWidth = distance;
        }
    }
}

Eigen::Vector3f getPoints3dMedian(const PlaneDetectionContextInternal& ctx, const std::vector<std::int32_t>& ids) {
    if (ids.empty()) {
        return Eigen::Vector3f::Zero();
    }
    Eigen::Vector3f median;
    // One buffer serves all three axes.
    std::vector<float> values(ids.size());
    const std::size_t middle = ids.size() / 2;
    for (int axis = 0; axis < 3; ++axis) {
        for (std::size_t i = 0; i < ids.size(); ++i) {
            values[i] = ctx.points[static_cast<std::size_t>(ids[i])].position[static_cast<std::size_t>(axis)];
        }
        // Each axis is selected on its own, so the result need not be one of the points; e.g. x
        // values 1, 5, 3, 9 give index 2, which is 5.
        std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle), values.end(),
                         lessNanLast);
        median[axis] = values[middle];
    }
    return median;
}

}  // namespace recon
