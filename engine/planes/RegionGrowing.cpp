#include "engine/planes/PlaneDetectionContextInternal.h"
#include "engine/planes/PlaneType.h"
#include "engine/planes/Reconstruction.h"
#include "engine/planes/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace recon {

namespace {

// The smaller of two values, a value that is not a number counting as absent.
float smallerSpacing(float a, float b) {
    if (std::isnan(a)) {
        return b;
    }
    if (std::isnan(b)) {
        return a;
    }
    return std::min(a, b);
}

// Removes, one after another, the newcomers with fewer than 2 other newcomers within the radius,
// until every newcomer left has 2 (the set left does not depend on the order of removal), and
// drops the removed ones from the inliers too.
void pruneLoneNewcomers(PlaneProps& plane, PlaneDetectionContextInternal& ctx, float radiusSquared) {
    StageScratch& scratch = ctx.scratch;
    std::vector<std::int32_t>& added = scratch.added;
    const std::vector<Point3dProps>& points = ctx.points;
    std::vector<std::int32_t>& degrees = scratch.degrees;
    std::vector<std::int32_t>& peel = scratch.peel;
    degrees.assign(added.size(), 0);
    peel.clear();
    for (std::size_t i = 0; i < added.size(); ++i) {
        degrees[i] = scratch.newcomers.countWithin(positionOf(points[static_cast<std::size_t>(added[i])]), radiusSquared,
                                                   2, points, added[i]);
        if (degrees[i] < 2) {
            peel.push_back(added[i]);
        }
    }
    if (peel.empty()) {
        return;
    }
    // Exact degrees are needed once points start to go.
    for (std::size_t i = 0; i < added.size(); ++i) {
        degrees[i] = scratch.newcomers.countWithin(positionOf(points[static_cast<std::size_t>(added[i])]), radiusSquared,
                                                   std::numeric_limits<int>::max(), points, added[i]);
    }
    // Degrees by point: `degrees` follows `added`; a lookup table keeps the peeling linear.
    std::vector<std::int32_t> slot(points.size(), -1);
    for (std::size_t i = 0; i < added.size(); ++i) {
        slot[static_cast<std::size_t>(added[i])] = static_cast<std::int32_t>(i);
    }
    std::vector<std::int32_t> neighbours;
    for (std::size_t next = 0; next < peel.size(); ++next) {
        const std::int32_t id = peel[next];
        if (!scratch.newcomers.contains(id)) {
            continue;
        }
        neighbours.clear();
        scratch.newcomers.collectWithin(positionOf(points[static_cast<std::size_t>(id)]), radiusSquared, points, id,
                                        neighbours);
        scratch.newcomers.remove(id, points);
        for (const std::int32_t neighbour : neighbours) {
            std::int32_t& degree = degrees[static_cast<std::size_t>(slot[static_cast<std::size_t>(neighbour)])];
            if (--degree == 1) {
                peel.push_back(neighbour);
            }
        }
    }
    const auto gone = [&](std::int32_t id) { return slot[static_cast<std::size_t>(id)] >= 0 && !scratch.newcomers.contains(id); };
    plane.pointIds.erase(std::remove_if(plane.pointIds.begin(), plane.pointIds.end(), gone), plane.pointIds.end());
    added.erase(std::remove_if(added.begin(), added.end(), gone), added.end());
}

// Undoes a growth that spreads a horizontal plane's bounding rectangle far more than its points.
void undoThinGrowth(PlaneProps& plane, PlaneDetectionContextInternal& ctx, std::size_t countBefore) {
    float uMin = std::numeric_limits<float>::max();
    float vMin = std::numeric_limits<float>::max();
    float uMax = -std::numeric_limits<float>::max();
    float vMax = -std::numeric_limits<float>::max();
    for (const std::int32_t id : plane.pointIds) {
        const Eigen::Vector3f d = positionOf(ctx.points[static_cast<std::size_t>(id)]) - plane.center;
        const float u = dot3(d, plane.xAxis);
        const float v = dot3(d, plane.yAxis);
        uMin = u < uMin ? u : uMin;
        uMax = u > uMax ? u : uMax;
        vMin = v < vMin ? v : vMin;
        vMax = v > vMax ? v : vMax;
    }
    const float areaAfter = (uMax - uMin) * (vMax - vMin);
    const float areaBefore = static_cast<float>((plane.uMax - plane.uMin) * (plane.vMax - plane.vMin));
    const float ratio = areaBefore / areaAfter;
    if (!(static_cast<double>(ratio) < 0.7)) {
        return;
    }
    const double weightedBefore = static_cast<double>(countBefore) * (ratio < 0.3f ? 2.0 : 1.0);
    if (weightedBefore / static_cast<double>(plane.pointIds.size()) > 0.5) {
        plane.pointIds.resize(countBefore);
        ctx.scratch.added.clear();
    }
}

}  // namespace

std::int32_t Reconstruction::regionGrowPlane(PlaneProps& plane, PlaneDetectionContextInternal& ctx,
                                             float verticalScale, bool existingPlane) {
    const keldra::ReconstructionConfiguration& config = _config;
    plane.grownCount = 0;
    plane.grown = false;
    const bool absolute = config.horizontalPointDist > 0.0;
    const bool verticalAbsolute = config.verticalPointDist > 0.0;

    const double metric = config.verticalPointDist * (existingPlane ? 2.0 : 1.0);
    const double relative = static_cast<double>(verticalScale) * plane.inlierDistMax;
    const double inlierLimit = verticalAbsolute ? metric : relative;
    const double outlierLimit =
        verticalAbsolute ? 1.5 * metric : config.planePointsOutlierDistMaxVertRelativeToDistMaxVert * relative;
    const double extendedLimit =
        verticalAbsolute ? 2.0 * metric : config.planePointsOutlierExtendedDistMaxVertRelativeToDistMaxVert * relative;

    float radius;
    if (absolute) {
        radius = static_cast<float>(config.horizontalPointDist);
        const float cameraZ = ctx.cameraPosition ? (*ctx.cameraPosition)[2] : 0.0f;
        if (plane.type == keldra::PlaneTypeHorizontalUp && std::fabs(plane.center.z() - cameraZ) >= 1.4f) {
            radius *= 2.0f;
        }
    } else {
        const double meanFactor = existingPlane ? config.regionGrowingPointsDistMaxRelativeToPlanePointsDistMean
                                                : config.regionGrowingPointsDistMaxRelativeToPlanePointsDistMeanInit;
        radius = smallerSpacing(static_cast<float>(meanFactor) * plane.knnDistanceMean,
                           static_cast<float>(config.regionGrowingPointsDistMaxRelativeToPlanePointsDistMax) *
                               plane.knnDistanceMax);
    }
    const float radiusSquared = radius * radius;

    StageScratch& scratch = ctx.scratch;
    const std::vector<Point3dProps>& points = ctx.points;
    scratch.inliers.reset(points.size(), ctx.pointsGrid);
    scratch.listed.reset(points.size(), ctx.pointsGrid);
    scratch.newcomers.reset(points.size(), ctx.pointsGrid);
    for (const std::int32_t id : plane.pointIds) {
        scratch.inliers.add(id, points);
        scratch.listed.add(id, points);
    }
    for (const std::vector<std::int32_t>* list : {&plane.outlierIds, &plane.outlierExtendedIds}) {
        for (const std::int32_t id : *list) {
            scratch.listed.add(id, points);
        }
    }

    std::vector<std::int32_t>& candidates = scratch.candidates;
    candidates.clear();
    const bool limited = plane.halfSpacePoint && plane.halfSpaceDirection;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const std::int32_t id = static_cast<std::int32_t>(i);
        if (points[i].planeId >= 0 || scratch.listed.contains(id)) {
            continue;
        }
        if (limited) {
            const float side = dot3(positionOf(points[i]) - toVector(*plane.halfSpacePoint), toVector(*plane.halfSpaceDirection));
            if (static_cast<double>(side) < -0.001) {
                continue;
            }
        }
        candidates.push_back(id);
    }

    const std::size_t countBefore = plane.pointIds.size();
    std::vector<std::int32_t>& added = scratch.added;
    added.clear();
    bool grew = true;
    while (grew) {
        grew = false;
        std::size_t kept = 0;
        for (const std::int32_t id : candidates) {
            const Eigen::Vector3f p = positionOf(points[static_cast<std::size_t>(id)]);
            const double d = std::fabs(dot3(p - plane.center, plane.normal));
            if (d > extendedLimit || !scratch.inliers.anyWithin(p, radiusSquared, points)) {
                candidates[kept++] = id;  // for a later pass
                continue;
            }
            if (d <= inlierLimit) {
                plane.pointIds.push_back(id);
                scratch.inliers.add(id, points);
                added.push_back(id);
                grew = true;
            } else if (d < outlierLimit) {
                plane.outlierIds.push_back(id);
            } else {
                plane.outlierExtendedIds.push_back(id);
            }
        }
        candidates.resize(kept);
    }

    if (absolute) {
        for (const std::int32_t id : added) {
            scratch.newcomers.add(id, points);
        }
        pruneLoneNewcomers(plane, ctx, radiusSquared);
        if (plane.type == keldra::PlaneTypeHorizontalUp) {
            undoThinGrowth(plane, ctx, countBefore);
        }
    }

    plane.grownCount = static_cast<std::int32_t>(added.size());
    plane.grown = plane.grownCount > 2;
    if (plane.grownCount > 0) {
        plane.mergeTestedIds.clear();
        plane.intersectionTestedIds.clear();
        if (verticalAbsolute && existingPlane) {
            plane.inlierDistMax = 2.0 * config.verticalPointDist;
        }
    }
    return plane.grownCount;
}

}  // namespace recon
