/*
 * Re-creates last call's output planes as working planes before the new search. Each output plane
 * is either copied from the stored working plane, when the vertical point distance is set and the
 * lists line up, or refit from its chain of geometry hypotheses against the current points. Planes
 * with enough inliers then have their points refreshed. Outside the staged schedule, or in stage
 * 1, they are grown and refit, keeping the result only if confidence holds; in other stages only
 * their hulls are updated. A final intersection and parallel test and a refresh of all plane
 * points complete the evaluation.
 */
#include "engine/planes/ConvexHull.h"
#include "engine/planes/PlaneBookkeeping.h"
#include "engine/planes/PlaneConfidence.h"
#include "engine/planes/PlaneMerging.h"
#include "engine/planes/PlaneOrientation.h"
#include "engine/planes/PlaneRefinement.h"
#include "engine/planes/RansacPlaneSearch.h"
#include "engine/planes/Reconstruction.h"

#include <algorithm>
#include <cstddef>

namespace recon {

namespace {

// The working plane the last run left for output plane i: the entry at the same position that
// carries the plane's id, and with `wholeList` only when the list is as long as the output (a
// context cleared or filled elsewhere no longer lines up with the last run's list).
const PlaneProps* previousWorkingPlane(const std::vector<Plane>& previous, std::size_t i, bool wholeList) {
    // Position i must hold the same id as output plane i; otherwise the stored working plane
    // belongs to another plane and is ignored.
    const std::vector<PlaneProps>& working = Reconstruction::_previousPlanes;
    if (i >= working.size() || working[i].persistentId != previous[i].id ||
        (wholeList && working.size() != previous.size())) {
        return nullptr;
    }
    return &working[i];
}

// Re-fits a previous plane from its stored geometry: each hypothesis is classified against the
// current points within its hull (the last working hull for a plane handed out without one) and
// scored; the best (later hypotheses pay a little) fills the working plane.
void refitFromHypotheses(PlaneProps& plane, const Plane& previous, const PlaneProps* working,
                         PlaneDetectionContextInternal& ctx) {
    const keldra::ReconstructionConfiguration& config = Reconstruction::_config;
    const float qualityBegin = static_cast<float>(config.planeConfidenceQualityBegin);
    const float qualityEnd = static_cast<float>(config.planeConfidenceQualityEnd);
    const float pointsSizeScale = static_cast<float>(config.planeConfidencePointsSizeScale);
    std::vector<std::int32_t> inliers;
    std::vector<std::int32_t> outliers;
    std::vector<std::int32_t> extended;
    float best = 0.0f;
    int j = 0;
    // The hypotheses form a chain through `next`, starting at the output plane itself.
    for (const Plane* h = &previous; h != nullptr; h = h->next, ++j) {
        // A hypothesis without a hull borrows the stored working hull, but only when that stored
        // plane carries the same id.
        const ConvexHull3D& hull =
            h->convexHull.points3d.empty() && working != nullptr && working->persistentId == h->id ? working->convexHull
                                                                                                  : h->convexHull;
        const Eigen::Vector3f hullReference = hullVertexMedian(hull.points3d);
        evaluateInOutliers(h->center, h->normal, hullReference, h->distMaxVert,
                           static_cast<float>(config.verticalPointDist),
                           config.planePointsOutlierDistMaxVertRelativeToDistMaxVert,
                           config.planePointsOutlierExtendedDistMaxVertRelativeToDistMaxVert, ctx, inliers, outliers,
                           extended, hull);
        float keyframesMean = 0.0f;
        float parallaxMean = 0.0f;
        float extensionMax = 0.0f;
        float extensionWidth = 0.0f;
        float extensionRatio = 0.0f;
        const float confidence = planeConfidence(inliers, outliers, ctx, h->center, h->normal, h->distMaxVert,
                                                 plane.confidenceBonus, false, qualityBegin, qualityEnd, pointsSizeScale,
                                                 keyframesMean, parallaxMean, extensionMax, extensionWidth, extensionRatio);
        // Later hypotheses pay 0.055 plus 0.015 per step: the second loses 0.07 and the third
        // 0.085, so the first wins unless a later one is clearly better.
        const float score = j == 0 ? confidence : confidence - 0.055f - 0.015f * static_cast<float>(j);
        // The best score starts at 0, so no hypothesis with confidence ≤ 0 (or NaN) fills the
        // plane, and the caller's zero confidence stays.
        if (!(score > best)) {
            continue;
        }
        best = score;
        plane.pointIds = inliers;
        plane.outlierIds = outliers;
        plane.center = h->center;
        plane.normal = h->normal;
        plane.hullCenter = hullReference;
        plane.confidence = confidence;
        plane.inlierDistMax = h->distMaxVert;
        plane.persistentId = h->id;
        plane.type = planeType(plane.normal, ctx.gravity);
        plane.xAxis = h->xAxis;
        plane.yAxis = h->yAxis;
        plane.axesNormal = h->normal;
        plane.keyframesMean = keyframesMean;
        plane.parallaxMean = parallaxMean;
        plane.extensionMax = extensionMax;
        plane.extensionWidth = extensionWidth;
        plane.extensionRatio = extensionRatio;
        // The inlier spacing is recomputed each time a hypothesis wins, from that hypothesis's
        // inliers.
        updateInlierSpacing(plane, ctx);
    }
}

// Grows and refits a re-created plane for at most 5 passes while it keeps growing, then keeps
// the result only if its confidence did not fall below 95 % of what it had.
void refreshExistingPlane(PlaneProps& plane, PlaneDetectionContextInternal& ctx) {
    const keldra::ReconstructionConfiguration& config = Reconstruction::_config;
    const float qualityBegin = static_cast<float>(config.planeConfidenceQualityBegin);
    const float qualityEnd = static_cast<float>(config.planeConfidenceQualityEnd);
    const float pointsSizeScale = static_cast<float>(config.planeConfidencePointsSizeScale);
    const float verticalPointDist = static_cast<float>(config.verticalPointDist);

    const PlaneProps kept = plane;
    const double quality = regionGrowingQuality(plane, static_cast<float>(config.planeConfidenceQualityBegin),
                                                static_cast<float>(config.planeConfidenceQualityEnd));
    // The vertical growth scale is interpolated linearly between the configured scale ends over
    // the configured quality range and clamped at both ends.
    const double t = std::clamp((quality - config.existingPlanesRegionGrowingDistVertScaleQualityBegin) /
                                    (config.existingPlanesRegionGrowingDistVertScaleQualityEnd -
                                     config.existingPlanesRegionGrowingDistVertScaleQualityBegin),
                                0.0, 1.0);
    const float scale = static_cast<float>(config.existingPlanesRegionGrowingDistVertScaleScaleBegin +
                                           (config.existingPlanesRegionGrowingDistVertScaleScaleEnd -
                                            config.existingPlanesRegionGrowingDistVertScaleScaleBegin) *
                                               t);
    bool refined = false;
    for (int pass = 0; pass < 5; ++pass) {
        if (config.verticalPointDist == 0.0) {
            optimizePlaneOrientation(plane, ctx, 0.0f);
        }
        // `regionGrowPlane` returns a count; any non-zero count means the plane grew.
        bool grew = Reconstruction::regionGrowPlane(plane, ctx, scale, true) != 0;
        if (config.verticalPointDist > 0.0) {
            const bool added = addClosePerpendicularPoints(plane, ctx);
            grew = grew || added;
            refined = refined || added;
            if (grew) {
                optimizePlaneOrientation(plane, ctx, verticalPointDist);
            }
        }
        // A pass that neither turned nor grew the plane ends the loop. A pass that only turned it
        // marks the plane as refined and then also ends it.
        if (!plane.normalChanged && !plane.grown) {
            break;
        }
        refined = true;
        if (!plane.grown) {
            break;
        }
    }
    // The thickness is refit only when no vertical point distance is set, and only if some pass
    // changed the plane.
    if (refined && config.verticalPointDist == 0.0) {
        optimizePlaneThickness(plane, ctx,
                               static_cast<float>(config.planePointsOutlierExtendedDistMaxVertRelativeToDistMaxVert),
                               static_cast<float>(config.planePointsOutlierDistMaxVertRelativeToDistMaxVert),
                               qualityBegin, qualityEnd, verticalPointDist);
    }
    if (!(plane.confidence > 0.0)) {
        return;
    }
    // As in the final pass of the detection loop, a refit that loses more than 5 % of the
    // confidence is undone.
    if (plane.confidence > static_cast<double>(0.95f) * kept.confidence) {
        updateConvexHull(plane, ctx, true);
        if (config.verticalPointDist > 0.0) {
            addClosePerpendicularPoints(plane, ctx);
        }
        plane.confidence = planeConfidence(plane, ctx, qualityBegin, qualityEnd, pointsSizeScale);
    } else {
        plane = kept;
    }
    if (plane.confidence > 0.0) {
        refreshPlanePoints(plane, ctx);
    }
}

}  // namespace

void Reconstruction::evaluateExistingPlanes(std::vector<Plane>& previous, PlaneDetectionContextInternal& ctx) {
    const keldra::ReconstructionConfiguration& config = _config;
    for (std::size_t i = 0; i < previous.size(); ++i) {
        ctx.planes.emplace_back();
        PlaneProps& plane = ctx.planes.back();
        // Working planes are copied only with a vertical point distance and a fully aligned stored
        // list; all other planes are refit from hypotheses.
        const bool copied = config.verticalPointDist > 0.0 && previousWorkingPlane(previous, i, true) != nullptr;
        if (copied) {
            plane = *previousWorkingPlane(previous, i, true);
        }
        // A plane not marked removed in the output gets the confidence bonus.
        plane.confidenceBonus = previous[i].removed == 0;
        // The id is the plane's position in the output list, matching how labels relate to
        // positions in the run.
        plane.id = static_cast<std::int32_t>(i);
        plane.reported = true;
        if (!copied) {
            // Confidence is zeroed first, so a plane whose hypotheses all fail stays dissolved.
            plane.confidence = 0.0;
            refitFromHypotheses(plane, previous[i], previousWorkingPlane(previous, i, false), ctx);
        }
        // A plane below the minimum inlier count is dissolved here, even if it was copied with a
        // positive confidence.
        if (plane.pointIds.size() < static_cast<std::size_t>(std::max(config.planePointsInliersMin, 0))) {
            plane.confidence = 0.0;
        } else if (plane.confidence > 0.0) {
            refreshPlanePoints(plane, ctx);
        }
    }

    for (PlaneProps& plane : ctx.planes) {
        if (plane.confidence == 0.0) {
            continue;
        }
        // In a staged call other than stage 1, known planes only get their hulls updated and skip
        // growing.
        if (ctx.counter >= 0 && ctx.counter % 4 != 1) {
            updateConvexHull(plane, ctx, true);
            continue;
        }
        refreshExistingPlane(plane, ctx);
    }

    testPlanesIntersectingOrParallel(ctx, static_cast<float>(config.planeConfidenceQualityBegin),
                                     static_cast<float>(config.planeConfidenceQualityEnd),
                                     static_cast<float>(config.planeConfidencePointsSizeScale),
                                     static_cast<float>(config.planeConfidenceThreshIntermediate),
                                     config.planePointsInliersMin, config.planeParallelOverlapMin,
                                     config.verticalPointDist > 0.0);
    refreshAllPlanePoints(ctx);
}

}  // namespace recon
