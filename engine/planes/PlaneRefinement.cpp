/*
 * Refines one plane between detection steps in three ways. Its orientation comes from a weighted,
 * optionally robust point-to-plane fit run by the keldra minimizer, using one 6-float block of
 * centre and normal, one PlanePointError per inlier and PlanePointParameterization to keep the
 * normal unit length. Its thickness comes from scoring a few candidate distances; the chosen one
 * re-sorts the three point lists and then rebuilds every plane's labels. Its inlier set can also
 * grow by taking unowned points over its hull, which leaves labels alone.
 */
#include "engine/planes/PlaneRefinement.h"

#include "engine/optimization/Minimizer.h"
#include "engine/optimization/OptimizationProblem.h"
#include "engine/optimization/Options.h"
#include "engine/optimization/Summary.h"
#include "engine/planes/ConvexHull.h"
#include "engine/planes/PlaneBookkeeping.h"
#include "engine/planes/PlaneConfidence.h"
#include "engine/planes/PlaneCoordinates.h"
#include "engine/planes/PlaneOrientation.h"
#include "engine/planes/PlanePointError.h"
#include "engine/planes/PlanePointParameterization.h"
#include "engine/planes/VectorMath.h"

#include <cmath>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace recon {

namespace {

// Levenberg-Marquardt, at most 30 iterations, quiet.
keldra::Options orientationFitOptions() {
    keldra::Options options;
    options.maxIterations = 30;
    options.minimizerType = 0;
    options.verbose = false;
    return options;
}

// The weight is capped at 10, the value that 1 / d takes at d = 0.1, so it is continuous there; d
// = 0.5 gives 2. A not-a-number hullCenter makes the comparison fail, so every point then weighs
// 10.
float orientationFitWeight(const Eigen::Vector3f& hullCenter, const Eigen::Vector3f& point) {
    const float distance = std::sqrt(squaredDistance(hullCenter, point));
    return distance > 0.1f ? 1.0f / distance : 10.0f;
}

// A point of the plane's lists with its distance from the plane.
struct ListedPoint {
    std::int32_t id;
    float distance;
};

}  // namespace

bool optimizePlaneOrientation(PlaneProps& plane, PlaneDetectionContextInternal& ctx, float robustScale) {
    static const float planeOptimizationAngleDiffDegMaxCos = 0.9396926f;  // cos 20 degrees
    if (plane.confidence == 0.0) {
        return false;
    }
    plane.normalChangeDeg = 0.0f;
    plane.normal = unitVector(plane.normal);
    if (plane.pointIds.empty()) {
        return false;
    }

    // Each PlanePointError keeps a pointer into this buffer, so the buffer is filled completely
    // before any pointer is taken and must not change until minimisation ends.
    std::vector<float> positions;
    positions.reserve(3 * plane.pointIds.size());
    for (const std::int32_t id : plane.pointIds) {
        const std::array<float, 3>& p = ctx.points[static_cast<std::size_t>(id)].position;
        positions.insert(positions.end(), p.begin(), p.end());
    }
    float block[6] = {plane.center.x(), plane.center.y(), plane.center.z(),
                      plane.normal.x(), plane.normal.y(), plane.normal.z()};

    keldra::OptimizationProblem problem;
    problem.reserveOptimizationData(static_cast<std::int32_t>(plane.pointIds.size()));
    for (std::size_t i = 0; i < plane.pointIds.size(); ++i) {
        const float* point = &positions[3 * i];
        auto term = std::make_unique<keldra::PlanePointError>(point);
        term->weight = orientationFitWeight(plane.hullCenter, Eigen::Vector3f(point[0], point[1], point[2]));
        if (robustScale > 0.0f) {
            term->lossType = keldra::EstimatorType::Cauchy;
            term->lossScale = robustScale;
            term->lossScaleSquared = robustScale * robustScale;
        }
        // When the problem refuses the term, the unique_ptr still owns it and deletes it at the
        // end of this iteration.
        if (problem.addCostFunction(term.get(), {block}, {6})) {
            term.release();  // the problem owns it now
        }
    }
    problem.setParameterUpdate(new keldra::PlanePointParameterization(), block);

    const keldra::Options options = orientationFitOptions();
    const std::unique_ptr<keldra::Minimizer> minimizer = keldra::Minimizer::create(options, problem.parameterCount);
    keldra::Summary summary;
    summary.iterations = 0;
    if (!minimizer->minimize(problem, options, summary)) {
        return false;
    }

    const Eigen::Vector3f fittedCenter(block[0], block[1], block[2]);
    const Eigen::Vector3f fittedNormal(block[3], block[4], block[5]);
    // Projecting the old centre along the fitted normal onto the fitted plane keeps the frame
    // origin near where it was: fitted centre (5,5,1), normal (0,0,1) and old centre (0,0,0.8)
    // give (0,0,1).
    const Eigen::Vector3f movedCenter = plane.center - fittedNormal * dot3(plane.center - fittedCenter, fittedNormal);
    const float cosine = dot3(plane.normal, fittedNormal);
    // The test is written negated so that a not-a-number cosine is rejected too; a fit that flips
    // the normal gives a negative cosine and is also rejected.
    if (!(cosine >= planeOptimizationAngleDiffDegMaxCos)) {
        return false;
    }
    // Rounding can push the cosine slightly above 1, where acos is undefined.
    plane.normalChangeDeg = cosine >= 1.0f ? 0.0f : std::acos(cosine) * 57.295776f;
    plane.normal = fittedNormal;
    plane.center = movedCenter;
    adjustPlaneAxesToNormal(plane);
    plane.type = planeType(plane.normal, ctx.gravity);
    plane.normalChanged = true;
    // Earlier merge and crossing results no longer hold for the new orientation, so the plane is
    // tested again against every other plane.
    plane.mergeTestedIds.clear();
    plane.intersectionTestedIds.clear();
    return true;
}

void optimizePlaneThickness(PlaneProps& plane, PlaneDetectionContextInternal& ctx, float outlierExtRel,
                            float outlierRel, float scoreLow, float scoreHigh, float fixedVerticalDist) {
    if (plane.confidence == 0.0) {
        return;
    }
    plane.thicknessChange = 0.0f;
    plane.thicknessOutdated = false;

    std::vector<ListedPoint> listed;
    listed.reserve(plane.pointIds.size() + plane.outlierIds.size() + plane.outlierExtendedIds.size());
    for (const std::vector<std::int32_t>* list : {&plane.pointIds, &plane.outlierIds, &plane.outlierExtendedIds}) {
        for (const std::int32_t id : *list) {
            const Eigen::Vector3f p = positionOf(ctx.points[static_cast<std::size_t>(id)]);
            listed.push_back({id, std::fabs(dot3(p - plane.center, plane.normal))});
        }
    }

    const double g = plane.inlierDistMax;
    const bool absolute = fixedVerticalDist > 0.0f;
    // Candidates are lowest + i·(highest − lowest)/5 for i below 5, so highest itself is never
    // tried: with g = 0.02, outlierExtRel 3 and outlierRel 1.5 they are 0.015, 0.02, 0.025, 0.03
    // and 0.035. A reported plane doubles the metric upper bound.
    const double lowest = absolute ? g : 0.75 * g;
    const double highest = absolute ? (plane.reported ? 2.0 * static_cast<double>(fixedVerticalDist)
                                                      : static_cast<double>(fixedVerticalDist))
                                    : g * static_cast<double>(outlierExtRel) / static_cast<double>(outlierRel);
    const int candidateCount = highest > lowest ? 5 : 1;
    const double outlierFactor = absolute ? 1.5 : static_cast<double>(outlierRel);

    std::vector<std::int32_t> near;
    double bestValue = 0.0;
    double best = 0.0;
    for (int i = 0; i < candidateCount; ++i) {
        const double t = lowest + i * (highest - lowest) / 5.0;
        near.clear();
        std::size_t beyond = 0;
        for (const ListedPoint& point : listed) {
            if (point.distance <= t) {
                near.push_back(point.id);
            } else if (point.distance < outlierFactor * t) {
                ++beyond;
            }
        }
        float extensionMax = 0.0f;
        float width = 0.0f;
        evaluatePlaneExtension(near, ctx.points, plane.normal, extensionMax, width);
        const float a = static_cast<float>(near.size());
        const double value = planeQuality(a / (a + static_cast<float>(beyond)), width / static_cast<float>(t),
                                          scoreLow, scoreHigh);
        // A value that is not a number never wins.
        if (value > bestValue) {
            bestValue = value;
            best = t;
        }
    }

    // If no candidate scores above 0, best stays 0, and only points lying exactly on the plane
    // remain inliers.
    std::vector<std::int32_t> inliers;
    std::vector<std::int32_t> outliers;
    std::vector<std::int32_t> extended;
    // Every listed point lands in exactly one of the three lists, so none is lost; anything beyond
    // outlierFactor·best becomes an extended outlier, however far away it is.
    for (const ListedPoint& point : listed) {
        if (point.distance <= best) {
            inliers.push_back(point.id);
        } else if (point.distance <= outlierFactor * best) {
            outliers.push_back(point.id);
        } else {
            extended.push_back(point.id);
        }
    }

    // The old thickness is rounded to float before the difference is taken.
    plane.thicknessChange = static_cast<float>(std::fabs(static_cast<double>(static_cast<float>(g)) - best));
    plane.thicknessOutdated = plane.thicknessChange >= 0.01f;
    plane.inlierDistMax = best;
    for (const std::int32_t id : plane.pointIds) {
        Point3dProps& point = ctx.points[static_cast<std::size_t>(id)];
        // Only labels that still point at this plane are cleared, so a point claimed by another
        // plane keeps its owner; refreshAllPlanePoints then relabels from the new lists.
        if (point.planeId == plane.id) {
            point.planeId = -1;
        }
    }
    plane.pointIds = std::move(inliers);
    plane.outlierIds = std::move(outliers);
    plane.outlierExtendedIds = std::move(extended);
    refreshAllPlanePoints(ctx);
}

bool addClosePerpendicularPoints(PlaneProps& plane, const PlaneDetectionContextInternal& ctx) {
    std::vector<bool> listed(ctx.points.size(), false);
    for (const std::int32_t id : plane.pointIds) {
        listed[static_cast<std::size_t>(id)] = true;
    }
    const std::optional<Eigen::Vector3f> reference = plane.hullCenter;
    const float thickness = static_cast<float>(plane.inlierDistMax);
    bool added = false;
    for (std::size_t i = 0; i < ctx.points.size(); ++i) {
        const Point3dProps& point = ctx.points[i];
        // Points owned by any plane, or already inliers here, are skipped, so no id is listed
        // twice.
        if (point.planeId >= 0 || listed[i]) {
            continue;
        }
        const Eigen::Vector3f p = positionOf(point);
        const float l = dot3(p - plane.center, plane.normal);
        // The foot point p − l·n is tested against the hull with a 0.01 tolerance, and |l| must be
        // strictly below the thickness. Because planeId stays −1, the same point can also join
        // another plane's list before labels are rebuilt.
        if (std::fabs(l) < thickness &&
            pointInConvexHull(plane.convexHull.points3d, p - l * plane.normal, 0.01f, reference)) {
            plane.pointIds.push_back(static_cast<std::int32_t>(i));
            listed[i] = true;
            added = true;
        }
    }
    return added;
}

}  // namespace recon
