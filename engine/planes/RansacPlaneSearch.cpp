/*
 * Searches the unassigned points for one plane by RANSAC and commits the best one to the context.
 * When the context has no sub-spaces yet, getPlaneByRansac cuts the points grid into overlapping
 * cubes. It then repeatedly draws a cube weighted by its point count, samples three seed points
 * from the cube's unassigned points, and grows a hypothesis around them. Each hypothesis is scored
 * by planeConfidence, and the best one is kept. The sub-spaces, the counts and the iteration
 * totals live in the shared context, so the total budget spans calls while the per-search budget
 * is reset on each call. A winning plane is completed by finishPlane, which uses
 * evaluateInOutliers to classify points by height and hull.
 */
#include "engine/planes/RansacPlaneSearch.h"

#include "engine/foundation/OXRandGen.h"
#include "engine/planes/ConvexHull.h"
#include "engine/planes/PlaneConfidence.h"
#include "engine/planes/PlaneCoordinates.h"
#include "engine/planes/Reconstruction.h"
#include "engine/planes/VectorMath.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

namespace recon {

namespace {

// The cell coordinate of a scaled offset, clamped to the grid (tested as a float first).
std::int32_t clampedCell(float offset, std::int32_t res) {
    // Zero, negative and NaN offsets all go to cell 0. Comparing as a float before the cast keeps
    // huge or infinite offsets away from an out-of-range conversion; e.g. with res 10, 12.7 gives
    // 9 and 3.6 gives 3.
    if (!(offset > 0.0f)) {
        return 0;
    }
    if (offset >= static_cast<float>(res - 1)) {
        return res - 1;
    }
    return static_cast<std::int32_t>(offset);
}

std::size_t countOfCell(const PlaneDetectionContextInternal& ctx, std::int32_t x, std::int32_t y, std::int32_t z) {
    const auto& grid = ctx.pointsGrid;
    // Cells are stored x-fastest: index x + y * res + z * res².
    return grid.cells[static_cast<std::size_t>(x + y * grid.res + z * grid.resSquared)].size();
}

// Edge of the sub-space cubes: the largest number of cell shells around the densest cell of the
// points grid whose points stay below 301, in cells.
float subSpaceEdge(const PlaneDetectionContextInternal& ctx) {
    const auto& grid = ctx.pointsGrid;
    const std::int32_t res = grid.res;
    // A grid with fewer than two cells per side gives an edge of one cell.
    if (res < 2 || grid.cells.empty()) {
        return grid.cellSize;
    }
    std::size_t densest = 0;
    for (std::size_t i = 1; i < grid.cells.size(); ++i) {
        // The strict > keeps the first of several equally full cells.
        if (grid.cells[i].size() > grid.cells[densest].size()) {
            densest = i;
        }
    }
    // Decodes the flat index back into x, y, z using the same x-fastest layout.
    const std::int32_t cx = static_cast<std::int32_t>(densest % static_cast<std::size_t>(res));
    const std::int32_t cy = static_cast<std::int32_t>((densest / static_cast<std::size_t>(res)) % static_cast<std::size_t>(res));
    const std::int32_t cz = static_cast<std::int32_t>(densest / static_cast<std::size_t>(grid.resSquared));
    std::size_t total = grid.cells[densest].size();
    std::int32_t size = 1;
    for (std::int32_t s = 1; s < res; ++s) {
        for (std::int32_t z = std::max(0, cz - s); z <= std::min(res - 1, cz + s); ++z) {
            for (std::int32_t y = std::max(0, cy - s); y <= std::min(res - 1, cy + s); ++y) {
                for (std::int32_t x = std::max(0, cx - s); x <= std::min(res - 1, cx + s); ++x) {
                    // Only cells at Chebyshev distance exactly s are added, clipped to the grid,
                    // so each shell is counted once.
                    if (std::max({std::abs(x - cx), std::abs(y - cy), std::abs(z - cz)}) == s) {
                        total += countOfCell(ctx, x, y, z);
                    }
                }
            }
        }
        // size keeps the last shell count that stayed under 301. E.g. the densest cell holds 120,
        // shell 1 adds 150 (270) so size becomes 1, and shell 2 adds 60 (330) so the loop stops
        // and the edge is one cell. The edge is never less than one cell, and at most res - 1
        // cells.
        if (total >= 301) {
            break;
        }
        size = s;
    }
    return static_cast<float>(size) * grid.cellSize;
}

// The largest density value of the cells of layer `z` within the x and y cell ranges (values
// that are not numbers ignored; 0 for none).
float densityMaximum(const PlaneDetectionContextInternal& ctx, std::int32_t z, std::int32_t x0, std::int32_t x1,
                     std::int32_t y0, std::int32_t y1) {
    const auto& density = ctx.densityGrid;
    if (density.cells.empty() || z < 0 || z >= density.res) {
        return 0.0f;
    }
    float largest = 0.0f;
    bool found = false;
    for (std::int32_t y = y0; y <= y1; ++y) {
        for (std::int32_t x = x0; x <= x1; ++x) {
            const float value =
                density.cells[static_cast<std::size_t>(x + y * density.res + z * density.resSquared)];
            // The first value that is not NaN starts the maximum even if it is negative. When no
            // cell qualifies, 0 remains.
            if (!std::isnan(value) && (!found || value > largest)) {
                largest = value;
                found = true;
            }
        }
    }
    return largest;
}

// Cubes of edge subSpaceSize over the points grid's box, each grown by a margin of the local
// spacing, holding the points without a plane inside; only cubes with more than 20 are kept.
void buildSubSpaces(PlaneDetectionContextInternal& ctx) {
    const auto& grid = ctx.pointsGrid;
    const float edge = ctx.subSpaceSize;
    // No grid, a box that is flat or inverted in z, or an edge that is not positive and finite
    // leaves the list empty.
    if (grid.cells.empty() || !(grid.boxMin[2] < grid.boxMax[2]) || !(edge > 0.0f) || !std::isfinite(edge)) {
        return;
    }
    const std::int32_t res = grid.res;
    const float hypothesisScale = static_cast<float>(Reconstruction::_config.ransacHypothesisDistMaxRelativeToKNN);
    const auto axisCell = [&](float coordinate, int axis) {
        return clampedCell((coordinate - grid.boxMin[static_cast<std::size_t>(axis)]) * grid.scale, res);
    };
    // Cube origins step by the edge from the box minimum, so the last cube on each axis may reach
    // past the box maximum.
    for (float z0 = grid.boxMin[2]; z0 < grid.boxMax[2]; z0 += edge) {
        for (float y0 = grid.boxMin[1]; y0 < grid.boxMax[1]; y0 += edge) {
            for (float x0 = grid.boxMin[0]; x0 < grid.boxMax[0]; x0 += edge) {
                // The margin looks only at the density layer of the cube's bottom face; an origin
                // outside the grid gives layer -1, for which densityMaximum returns 0.
                const float layer = (z0 - grid.boxMin[2]) * grid.scale;
                const std::int32_t z = layer >= 0.0f && layer < static_cast<float>(res)
                                           ? static_cast<std::int32_t>(layer)
                                           : -1;
                // The margin uses the same two factors as the reach check in getPlaneByRansac,
                // applied here to the densest spacing value found in the layer, so neighbouring
                // cubes overlap.
                const float margin = densityMaximum(ctx, z, axisCell(x0, 0), axisCell(x0 + edge, 0), axisCell(y0, 1),
                                                    axisCell(y0 + edge, 1)) *
                                     ctx.distanceScale * hypothesisScale;
                const std::array<float, 3> low{x0 - margin, y0 - margin, z0 - margin};
                const std::array<float, 3> high{x0 + edge + margin, y0 + edge + margin, z0 + edge + margin};
                RansacSubSpace subSpace;
                // The clamped cell ranges cover the grown box. Whole cells are scanned, and each
                // point is then tested exactly against the box.
                for (std::int32_t cz = axisCell(low[2], 2); cz <= axisCell(high[2], 2); ++cz) {
                    for (std::int32_t cy = axisCell(low[1], 1); cy <= axisCell(high[1], 1); ++cy) {
                        for (std::int32_t cx = axisCell(low[0], 0); cx <= axisCell(high[0], 0); ++cx) {
                            for (const std::int32_t id :
                                 grid.cells[static_cast<std::size_t>(cx + cy * res + cz * grid.resSquared)]) {
                                const Point3dProps& point = ctx.points[static_cast<std::size_t>(id)];
                                const std::array<float, 3>& p = point.position;
                                // Only points with no plane yet (planeId < 0) and inside the grown
                                // box are taken.
                                if (point.planeId < 0 && p[0] >= low[0] && p[0] <= high[0] && p[1] >= low[1] &&
                                    p[1] <= high[1] && p[2] >= low[2] && p[2] <= high[2]) {
                                    subSpace.pointIds.push_back(id);
                                }
                            }
                        }
                    }
                }
                // Cubes with 20 points or fewer are dropped.
                if (subSpace.pointIds.size() > 20) {
                    ctx.subSpaces.push_back(std::move(subSpace));
                }
                if (x0 + edge <= x0) {
                    break;  // the step no longer advances at this magnitude
                }
            }
            if (y0 + edge <= y0) {
                break;
            }
        }
        if (z0 + edge <= z0) {
            break;
        }
    }
}

void refreshSubSpaceCounts(PlaneDetectionContextInternal& ctx) {
    ctx.subSpacePointsTotal = 0;
    for (RansacSubSpace& subSpace : ctx.subSpaces) {
        // Counts are list sizes. They still include ids whose points were given a plane after the
        // cubes were built, and candidates are filtered again in each iteration.
        subSpace.pointCount = static_cast<std::int32_t>(subSpace.pointIds.size());
        ctx.subSpacePointsTotal += subSpace.pointIds.size();
    }
}

// A random element of the list.
std::int32_t pick(const std::vector<std::int32_t>& candidates) {
    // The list must not be empty, because the draw is taken modulo its size.
    return candidates[static_cast<std::size_t>(OXRandGen::draw()) % candidates.size()];
}

// The search's working lists, made once per call.
struct SearchScratch {
    explicit SearchScratch(std::size_t pointCount) : visited(pointCount, 0u) {}

    std::vector<std::int32_t> candidates;
    std::vector<std::int32_t> frontier;
    std::vector<std::int32_t> next;
    std::vector<std::int32_t> grown;
    std::vector<std::uint32_t> visited;  // equal to `stamp` while visited in this iteration
    // Each hypothesis increments the stamp, so marking a point visited needs no clearing: only
    // entries equal to the current stamp count.
    std::uint32_t stamp = 0;
    PlaneProps hypothesis;
};

void resetHypothesis(PlaneProps& hypothesis) {
    // Starts from a default PlaneProps but carries over the four lists' buffers, so repeated
    // hypotheses reuse their storage once the lists are cleared.
    PlaneProps fresh;
    fresh.pointIds = std::move(hypothesis.pointIds);
    fresh.outlierIds = std::move(hypothesis.outlierIds);
    fresh.outlierExtendedIds = std::move(hypothesis.outlierExtendedIds);
    fresh.points2d = std::move(hypothesis.points2d);
    fresh.pointIds.clear();
    fresh.outlierIds.clear();
    fresh.outlierExtendedIds.clear();
    fresh.points2d.clear();
    hypothesis = std::move(fresh);
}

// Drops the last grown point with fewer than 2 other grown points within the radius, until every
// grown point has 2.
void pruneLoneGrownPoints(std::vector<std::int32_t>& grown, std::vector<std::int32_t>& inliers,
                          const std::vector<Point3dProps>& points, float radiusSquared) {
    for (;;) {
        std::size_t lone = grown.size();
        // Each pass scans every grown point and remembers the last one with fewer than 2 grown
        // neighbours within the radius. Seeds are not in `grown`, so they are never removed and
        // never counted as neighbours.
        for (std::size_t i = 0; i < grown.size(); ++i) {
            const Eigen::Vector3f p = positionOf(points[static_cast<std::size_t>(grown[i])]);
            int neighbours = 0;
            // Counting stops at 2, which is all the test needs.
            for (std::size_t j = 0; j < grown.size() && neighbours < 2; ++j) {
                if (j != i && squaredDistance(p, positionOf(points[static_cast<std::size_t>(grown[j])])) < radiusSquared) {
                    ++neighbours;
                }
            }
            if (neighbours < 2) {
                lone = i;
            }
        }
        if (lone == grown.size()) {
            return;
        }
        const std::int32_t removed = grown[lone];
        grown.erase(grown.begin() + static_cast<std::ptrdiff_t>(lone));
        // Every grown id was also pushed into the inlier list, so find locates it there.
        inliers.erase(std::find(inliers.begin(), inliers.end(), removed));
    }
}

// Centre, statistics, axes, hull, in/outlier lists and confidence of the best hypothesis.
void finishPlane(PlaneProps& plane, PlaneDetectionContextInternal& ctx) {
    const keldra::ReconstructionConfiguration& config = Reconstruction::_config;
    const float qualityBegin = static_cast<float>(config.planeConfidenceQualityBegin);
    const float qualityEnd = static_cast<float>(config.planeConfidenceQualityEnd);
    const float pointsSizeScale = static_cast<float>(config.planeConfidencePointsSizeScale);

    const Eigen::Vector3f median = getPoints3dMedian(ctx, plane.pointIds);
    // Moves the median onto the plane through the old centre along the normal. E.g. normal (0, 0,
    // 1), centre z = 1 and median (2, 3, 1.4) give centre (2, 3, 1).
    plane.center = median - plane.normal * dot3(median - plane.center, plane.normal);

    // The extension is measured only while the ratio is NaN. A width that is not positive, or a
    // NaN ratio, marks the ratio kUnset, sets confidence 0 and ends the finish early.
    if (std::isnan(plane.extensionRatio)) {
        evaluatePlaneExtension(plane.pointIds, ctx.points, plane.normal, plane.extensionMax, plane.extensionWidth);
        if (plane.extensionWidth > 0.0f) {
            plane.extensionRatio = plane.extensionMax / plane.extensionWidth;
        }
        if (!(plane.extensionWidth > 0.0f) || std::isnan(plane.extensionRatio)) {
            plane.extensionRatio = PlaneProps::kUnset;
            plane.confidence = 0.0;
            return;
        }
    }
    // Means are filled only when NaN, so values already set are kept.
    if (std::isnan(plane.keyframesMean)) {
        plane.keyframesMean = meanKeyframes(plane.pointIds, ctx.points);
    }
    if (std::isnan(plane.parallaxMean)) {
        plane.parallaxMean = meanCappedParallax(plane.pointIds, ctx.points);
    }

    if (plane.xAxis.array().isNaN().any()) {
        // The view defaults to -z. With a camera position it becomes the unit vector from camera
        // to centre, unless the camera sits almost exactly at the centre.
        Eigen::Vector3f view(0.0f, 0.0f, -1.0f);
        if (ctx.cameraPosition) {
            const Eigen::Vector3f toCenter = plane.center - toVector(*ctx.cameraPosition);
            const float squared = dot3(toCenter, toCenter);
            if (!(squared < 2.220446049250313e-14f)) {
                view = toCenter / std::sqrt(squared);
            }
        }
        if (dot3(plane.normal, view) > 0.0f) {
            plane.normal = -plane.normal;  // the normal faces the camera
        }
        // The x axis is perpendicular to both the view and the normal. When those two are parallel
        // the cross product vanishes, and z, then y, then x are tried in its place.
        Eigen::Vector3f x = view.cross(plane.normal);
        for (const Eigen::Vector3f& fallback :
             {Eigen::Vector3f(0.0f, 0.0f, 1.0f), Eigen::Vector3f(0.0f, 1.0f, 0.0f), Eigen::Vector3f(1.0f, 0.0f, 0.0f)}) {
            if (!(dot3(x, x) < 2.220446049250313e-14f)) {
                break;
            }
            x = fallback.cross(plane.normal);
        }
        plane.xAxis = unitVector(x);
        plane.axesNormal = unitVector(plane.normal);
        // y = x × normal; e.g. x (1, 0, 0) and normal (0, 0, 1) give y (0, -1, 0).
        plane.yAxis = unitVector(plane.xAxis.cross(plane.axesNormal));
    }

    // The hull must be current before evaluateInOutliers, which clips the lists to
    // plane.convexHull.
    updateConvexHull(plane, ctx, true);
    // Only with verticalPointDist exactly 0 are the lists recomputed over all points. Otherwise
    // the lists grown during the search are kept.
    if (static_cast<float>(config.verticalPointDist) == 0.0f) {
        evaluateInOutliers(plane.center, plane.normal, plane.hullCenter, plane.inlierDistMax, 0.0f,
                           config.planePointsOutlierDistMaxVertRelativeToDistMaxVert,
                           config.planePointsOutlierExtendedDistMaxVertRelativeToDistMaxVert, ctx, plane.pointIds,
                           plane.outlierIds, plane.outlierExtendedIds, plane.convexHull);
    }

    // Spacing comes before confidence, which is computed last from the finished plane.
    updateInlierSpacing(plane, ctx);
    plane.confidence = planeConfidence(plane, ctx, qualityBegin, qualityEnd, pointsSizeScale);
}

}  // namespace

RansacSubSpace& getPointsForRansac(PlaneDetectionContextInternal& ctx) {
    static RansacSubSpace emptySubSpace;
    // With no cubes, a shared static empty sub-space is returned, and the search then skips every
    // iteration.
    if (ctx.subSpaces.empty()) {
        return emptySubSpace;
    }
    // A single cube is returned without consuming a random draw.
    if (ctx.subSpaces.size() == 1) {
        return ctx.subSpaces.front();
    }
    if (ctx.subSpacePointsTotal == 0) {
        return emptySubSpace;
    }
    // Picks a cube with probability proportional to its count. E.g. counts 30, 50, 20 (total 100)
    // and k = 45: the running sum goes 30, then 80 > 45, so the second cube is chosen.
    const std::size_t k = static_cast<std::size_t>(OXRandGen::draw()) % ctx.subSpacePointsTotal;
    std::size_t sum = 0;
    for (RansacSubSpace& subSpace : ctx.subSpaces) {
        // Negative counts weigh as 0.
        sum += static_cast<std::size_t>(std::max(subSpace.pointCount, 0));
        if (sum > k) {
            return subSpace;
        }
    }
    return emptySubSpace;
}

void evaluateInOutliers(const Eigen::Vector3f& center, const Eigen::Vector3f& normal,
                        const Eigen::Vector3f& hullReference, double inlierDist, float fixedVerticalDist,
                        double outlierRel, double outlierExtRel, const PlaneDetectionContextInternal& ctx,
                        std::vector<std::int32_t>& inliers, std::vector<std::int32_t>& outliers,
                        std::vector<std::int32_t>& outliersExtended, const ConvexHull3D& hull) {
    inliers.clear();
    outliers.clear();
    outliersExtended.clear();
    const bool fixed = fixedVerticalDist > 0.0f;
    // With a fixed vertical distance, the inlier limit is that distance, while the outlier and
    // extended limits are 1.5 and 2 times inlierDist.
    const double inlierLimit = fixed ? static_cast<double>(fixedVerticalDist) : inlierDist;
    const double outlierLimit = (fixed ? 1.5 : outlierRel) * inlierDist;
    const double extendedLimit = (fixed ? 2.0 : outlierExtRel) * inlierDist;
    const std::optional<Eigen::Vector3f> reference = hullReference;
    for (std::size_t i = 0; i < ctx.points.size(); ++i) {
        const Eigen::Vector3f p = positionOf(ctx.points[i]);
        // The signed height above the plane is measured along `normal`, so the normal is expected
        // to be unit length.
        const float signedDistance = dot3(p - center, normal);
        const double d = std::fabs(signedDistance);
        // Cheapest first: a point beyond every limit is in no list, over the hull or not.
        if (!(d <= inlierLimit || d <= outlierLimit || d <= extendedLimit)) {
            continue;
        }
        // The point is dropped onto the plane along the normal and must fall within the hull.
        // Points off the hull are in no list, however low they lie.
        if (!pointInConvexHull(hull.points3d, p - signedDistance * normal, 0.01f, reference)) {
            continue;
        }
        const std::int32_t id = static_cast<std::int32_t>(i);
        // Limits are tried in order and the first that holds decides; e.g. d = 0.03 with inlier
        // limit 0.02 and outlier limit 0.04 puts the point among the outliers.
        if (d <= inlierLimit) {
            inliers.push_back(id);
        } else if (d <= outlierLimit) {
            outliers.push_back(id);
        } else {
            outliersExtended.push_back(id);
        }
    }
}

bool Reconstruction::getPlaneByRansac(PlaneDetectionContextInternal& ctx, PlaneProps& plane) {
    const std::size_t pointCount = ctx.points.size();
    // Fewer than three points cannot give three seeds.
    if (pointCount < 3) {
        return false;
    }
    const keldra::ReconstructionConfiguration& config = _config;

    // Cubes are built only while the context has none. A subSpaceSize already set is kept, and
    // only a NaN size is derived from the grid.
    if (ctx.subSpaces.empty()) {
        if (std::isnan(ctx.subSpaceSize)) {
            ctx.subSpaceSize = subSpaceEdge(ctx);
        }
        buildSubSpaces(ctx);
    }
    refreshSubSpaceCounts(ctx);

    ctx.unassignedPoints = static_cast<std::size_t>(
        std::count_if(ctx.points.begin(), ctx.points.end(), [](const Point3dProps& p) { return p.planeId < 0; }));
    ctx.ransacIterations = 0;
    // The per-search budget is the unassigned count times the configured factor, raised to at
    // least 1000 and capped at kRansacIterationsCap.
    const double perSearch =
        static_cast<double>(ctx.unassignedPoints) * config.ransacHypothesisFindingIterationsMaxRelativeToPoints;
    ctx.ransacIterationsMaxPerSearch =
        std::min(PlaneDetectionContextInternal::kRansacIterationsCap, std::max<std::size_t>(1000, countFrom(perSearch)));

    // Absolute mode (positive horizontalPointDistInit) requires seeds within that distance of one
    // another. Otherwise the sampling limit is the largest float and never rejects.
    const bool absolute = config.horizontalPointDistInit > 0.0;
    const float horizontalInit = static_cast<float>(config.horizontalPointDistInit);
    const float samplingLimit = absolute ? horizontalInit * horizontalInit : std::numeric_limits<float>::max();
    const float qualityBegin = static_cast<float>(config.planeConfidenceQualityBegin);
    const float qualityEnd = static_cast<float>(config.planeConfidenceQualityEnd);
    const float pointsSizeScale = static_cast<float>(config.planeConfidencePointsSizeScale);
    // The number of seed retries is bounded by three times the point count.
    const std::size_t attemptsMax = 3 * pointCount;

    SearchScratch scratch(pointCount);
    PlaneProps& hypothesis = scratch.hypothesis;
    const RansacSubSpace* subSpace = &getPointsForRansac(ctx);
    int iterationsInSubSpace = 0;
    int scored = 0;

    while (ctx.ransacIterationsTotal < ctx.ransacIterationsMax &&
           ctx.ransacIterations < ctx.ransacIterationsMaxPerSearch) {
        // After 20 iterations in one cube, another cube is drawn.
        if (iterationsInSubSpace == 20) {
            subSpace = &getPointsForRansac(ctx);
            iterationsInSubSpace = 0;
        }
        ++iterationsInSubSpace;
        // Both counters advance even for iterations that are skipped later, so empty or poor cubes
        // still use up the budget.
        ++ctx.ransacIterationsTotal;
        ++ctx.ransacIterations;
        if (subSpace->pointIds.empty()) {
            continue;
        }

        std::vector<std::int32_t>& candidates = scratch.candidates;
        candidates.clear();
        for (const std::int32_t id : subSpace->pointIds) {
            if (ctx.points[static_cast<std::size_t>(id)].planeId < 0) {
                candidates.push_back(id);
            }
        }
        // Fewer than 10 unassigned points in the cube is too few to sample.
        if (candidates.size() < 10) {
            continue;
        }

        // Seeds: the second and third within the sampling limit of an earlier seed, when the
        // limit holds (absolute mode) and one is found in time.
        const auto positionOfId = [&](std::int32_t id) { return positionOf(ctx.points[static_cast<std::size_t>(id)]); };
        const std::int32_t s1 = pick(candidates);
        const Eigen::Vector3f p1 = positionOfId(s1);
        std::int32_t s2 = pick(candidates);
        std::size_t attempts = 1;
        // A repeat of s1 always forces a retry. Distance retries stop once attempts reaches
        // attemptsMax, and the last draw is then kept.
        while (s2 == s1 || (attempts < attemptsMax && squaredDistance(positionOfId(s2), p1) > samplingLimit)) {
            s2 = pick(candidates);
            ++attempts;
        }
        const Eigen::Vector3f p2 = positionOfId(s2);
        // Records whether the distance limit actually held after the retries.
        const bool secondFound = squaredDistance(p2, p1) <= samplingLimit;
        std::int32_t s3 = pick(candidates);
        attempts = 1;
        // The third seed must differ from both others and lie within the limit of either one.
        while (s3 == s1 || s3 == s2 ||
               (attempts < attemptsMax && squaredDistance(positionOfId(s3), p1) > samplingLimit &&
                squaredDistance(positionOfId(s3), p2) > samplingLimit)) {
            s3 = pick(candidates);
            ++attempts;
        }
        const Eigen::Vector3f p3 = positionOfId(s3);
        const bool thirdFound = squaredDistance(p3, p1) <= samplingLimit || squaredDistance(p3, p2) <= samplingLimit;
        // Only absolute mode rejects seeds that missed the limit.
        if (absolute && !(secondFound && thirdFound)) {
            continue;
        }

        float spacing = std::numeric_limits<float>::quiet_NaN();
        for (const std::int32_t s : {s1, s2, s3}) {
            const float value = ctx.points[static_cast<std::size_t>(s)].neighbourhoodDistance;
            // The spacing is the largest non-NaN neighbourhoodDistance of the three seeds, or NaN
            // when all three are NaN.
            if (!std::isnan(value) && (std::isnan(spacing) || value > spacing)) {
                spacing = value;
            }
        }

        const float side12 = squaredDistance(p1, p2);
        const float side13 = squaredDistance(p1, p3);
        const float side23 = squaredDistance(p2, p3);
        if (!absolute) {
            const float reach =
                ctx.distanceScale * spacing * static_cast<float>(config.ransacHypothesisDistMaxRelativeToKNN);
            const float reachSquared = reach * reach;
            // In relative mode, coincident seeds and any side longer than the reach are rejected.
            if (side12 == 0.0f || side13 == 0.0f || side23 == 0.0f || side12 > reachSquared ||
                side13 > reachSquared || side23 > reachSquared) {
                continue;
            }
        }
        std::array<double, 3> sides{std::sqrt(static_cast<double>(side12)), std::sqrt(static_cast<double>(side13)),
                                    std::sqrt(static_cast<double>(side23))};
        std::sort(sides.begin(), sides.end());
        // Rejects thin triangles: the longest side over the sum of the other two must not exceed
        // 0.7 (as a float). Collinear seeds give 1, an equilateral triangle 0.5, and sides 3, 4, 5
        // give 5 / 7 ≈ 0.714, so they are rejected.
        if (sides[2] / (sides[1] + sides[0]) > 0.699999988079071) {
            continue;
        }
        Eigen::Vector3f n = (p2 - p1).cross(p3 - p1);
        const float length = std::sqrt(dot3(n, n));
        // A vanishing cross product means the seeds give no normal.
        if (!(length >= 2.220446049250313e-14f)) {
            continue;
        }
        n /= length;
        if (absolute && ctx.gravity) {
            const float c = std::fabs(dot3(n, toVector(*ctx.gravity)));
            // Normals whose |cos| to gravity lies strictly between the two bounds are skipped;
            // e.g. |cos| 0.6 is rejected, while 0.95 or 0.2 is kept.
            if (c < 0.9396926f && c > 0.34202015f) {
                continue;  // only horizontal and vertical planes are sampled here
            }
        }

        // The inlier height is the configured verticalPointDist when positive. Otherwise it is the
        // seeds' spacing scaled by distanceScale and the configured factor.
        const double vertical = config.verticalPointDist > 0.0
                                    ? config.verticalPointDist
                                    : static_cast<double>(spacing * ctx.distanceScale *
                                                          static_cast<float>(config.planePointsInlierDistMaxVertRelativeToKNN));
        // In relative mode the growth radius is this multiple of the inlier height; absolute mode
        // uses horizontalPointDistInit instead.
        const double horizontal = config.ransacPointsDistMaxHorizRelativeToDistMaxVert * vertical;
        const double outlier = config.verticalPointDist > 0.0
                                   ? 1.5 * config.verticalPointDist
                                   : config.planePointsOutlierDistMaxVertRelativeToDistMaxVert * vertical;
        const double extended = config.verticalPointDist > 0.0
                                    ? 2.0 * config.verticalPointDist
                                    : config.planePointsOutlierExtendedDistMaxVertRelativeToDistMaxVert * vertical;
        const double radiusSquared =
            absolute ? static_cast<double>(horizontalInit * horizontalInit) : horizontal * horizontal;

        // Growing over the candidates from the frontier, measuring each candidate's height above
        // the plane through the frontier point it is near.
        resetHypothesis(hypothesis);
        // The seeds count as inliers from the start.
        hypothesis.pointIds = {s1, s2, s3};
        ++scratch.stamp;
        std::vector<std::int32_t>& frontier = scratch.frontier;
        std::vector<std::int32_t>& next = scratch.next;
        std::vector<std::int32_t>& grown = scratch.grown;
        frontier = {s1, s2, s3};
        grown.clear();
        for (const std::int32_t s : {s1, s2, s3}) {
            scratch.visited[static_cast<std::size_t>(s)] = scratch.stamp;
        }
        // Each round checks every unvisited candidate within the radius of a frontier point. Its
        // height is taken above the plane with normal n through that frontier point, so the
        // hypothesis can follow a gently curving surface.
        for (;;) {
            next.clear();
            for (std::size_t f = 0; f < frontier.size(); ++f) {
                const Eigen::Vector3f from = positionOfId(frontier[f]);
                for (const std::int32_t c : candidates) {
                    if (scratch.visited[static_cast<std::size_t>(c)] == scratch.stamp) {
                        continue;
                    }
                    const Eigen::Vector3f p = positionOfId(c);
                    if (static_cast<double>(squaredDistance(p, from)) > radiusSquared) {
                        continue;
                    }
                    const double d = std::fabs(dot3(n, p - from));
                    if (d <= vertical) {
                        hypothesis.pointIds.push_back(c);
                        grown.push_back(c);
                        next.push_back(c);
                    } else if (d <= outlier) {
                        hypothesis.outlierIds.push_back(c);
                    } else if (d <= extended) {
                        hypothesis.outlierExtendedIds.push_back(c);
                    } else {
                        // Points too high are not marked visited, so a later frontier point may
                        // still take them.
                        continue;
                    }
                    scratch.visited[static_cast<std::size_t>(c)] = scratch.stamp;
                }
            }
            const bool foundInlier = !next.empty();
            // Old frontier points stay in the list, so later rounds measure from them again.
            frontier.insert(frontier.end(), next.begin(), next.end());
            // Relative mode grows one round (neighbours of the seeds only). Absolute mode repeats
            // until a round adds no inlier.
            if (!absolute || !foundInlier) {
                break;
            }
        }
        if (absolute) {
            pruneLoneGrownPoints(grown, hypothesis.pointIds, ctx.points, horizontalInit * horizontalInit);
        }

        // At least 10 inliers are required, counting the seeds and after pruning.
        if (hypothesis.pointIds.size() < 10) {
            continue;
        }
        // The seed centroid is only a provisional centre; finishPlane replaces it.
        hypothesis.center = (p1 + p2 + p3) / 3.0f;
        hypothesis.normal = n;
        hypothesis.inlierDistMax = vertical;
        hypothesis.confidence = planeConfidence(hypothesis, ctx, qualityBegin, qualityEnd, pointsSizeScale);
        // The strict > keeps the earlier hypothesis on a tie, and `plane` starts with whatever
        // confidence the caller gave it.
        if (hypothesis.confidence > plane.confidence) {
            plane = hypothesis;
        }
        const int scoredBefore = scored++;
        // scoredBefore > 28 means this is at least the 30th scored hypothesis; from then on a best
        // confidence above 0.5 ends the search.
        if (scoredBefore > 28 && plane.confidence > 0.5) {
            break;
        }
    }

    // Fewer than 20 scored hypotheses, or a best confidence of 0.5 or less, is a failure. `plane`
    // may nonetheless already hold a copied, unfinished hypothesis.
    if (scored < 20 || !(plane.confidence > 0.5)) {
        return false;
    }
    finishPlane(plane, ctx);

    // The new id is the current number of planes in the context.
    plane.id = static_cast<std::int32_t>(ctx.planes.size());
    // Points still carrying this id from before are released first. Then only unassigned inliers
    // take the id, and points already on another plane keep theirs.
    for (Point3dProps& point : ctx.points) {
        if (point.planeId == plane.id) {
            point.planeId = -1;
        }
    }
    for (const std::int32_t id : plane.pointIds) {
        Point3dProps& point = ctx.points[static_cast<std::size_t>(id)];
        if (point.planeId < 0) {
            point.planeId = plane.id;
        }
    }
    return true;
}

}  // namespace recon
