/*
 * Runs one plane detection over a serialized map and writes the result back into the caller's
 * context. It resets the optional outputs and builds an internal run from the context and from the
 * state `Reconstruction` keeps between calls. It prepares the points, and if that fails it only
 * updates the point weights. Otherwise `detectInPreparedRun` does the detection, and the surviving
 * working planes become output `Plane` records with persistent ids. Per-map-point labels are
 * filled in, and the working planes are stored in `_previousPlanes` for the next call to
 * re-evaluate.
 */
#include "engine/planes/DetectionLoop.h"
#include "engine/planes/PlaneBookkeeping.h"
#include "engine/planes/PlaneDetectionContext.h"
#include "engine/planes/PointPreparation.h"
#include "engine/planes/Reconstruction.h"
#include "engine/planes/SerializedMapInfo.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <optional>
#include <vector>

namespace recon {

namespace {

// The gravity of the run: the context's, made unit length there, when it has a direction at all.
std::optional<std::array<float, 3>> usableGravity(PlaneDetectionContext& ctx) {
    if (!ctx.gravity) {
        return std::nullopt;
    }
    std::array<float, 3>& g = *ctx.gravity;
    // The length is summed in double precision so that large or tiny components lose no precision
    // before the test.
    const double length = std::sqrt(static_cast<double>(g[0]) * g[0] + static_cast<double>(g[1]) * g[1] +
                                    static_cast<double>(g[2]) * g[2]);
    // A vector without a direction would type every plane vertical: no gravity for this run.
    if (!(length > 2.220446049250313e-14) || !std::isfinite(length)) {
        return std::nullopt;
    }
    // The context's own vector is normalised in place, so later calls see the unit vector too. For
    // example, (0, 0, −9.81) becomes (0, 0, −1).
    for (float& component : g) {
        component = static_cast<float>(component / length);
    }
    return g;
}

// The output record of a working plane.
Plane outputPlane(const PlaneProps& working, keldra::PlaneDetection::Mode mode) {
    const keldra::ReconstructionConfiguration& config = Reconstruction::_config;
    Plane plane;
    plane.id = working.persistentId;
    plane.extraId = -1;
    plane.type = working.type;
    plane.center = working.center;
    plane.xAxis = working.xAxis;
    plane.yAxis = working.yAxis;
    plane.normal = working.axesNormal;
    plane.uMin = static_cast<float>(working.uMin);
    plane.uMax = static_cast<float>(working.uMax);
    plane.vMin = static_cast<float>(working.vMin);
    plane.vMax = static_cast<float>(working.vMax);
    // Confidence is reported relative to the final threshold and clamped to [0, 1]. A plane at
    // twice the threshold reports 1, and one at half of it reports 0.5.
    plane.confidence =
        static_cast<float>(std::clamp(working.confidence / config.planeConfidenceThreshFinal, 0.0, 1.0));
    plane.distMaxVert = static_cast<float>(working.inlierDistMax);
    const float byMean = static_cast<float>(config.regionGrowingPointsDistMaxRelativeToPlanePointsDistMeanInit) *
                         working.knnDistanceMean;
    const float byMax =
        static_cast<float>(config.regionGrowingPointsDistMaxRelativeToPlanePointsDistMax) * working.knnDistanceMax;
    // A NaN mean would make `std::min(byMean, byMax)` return NaN, because NaN compares false. Such
    // a case falls back on the max-based distance alone.
    plane.distMaxHoriz = std::isnan(byMean) ? byMax : std::min(byMean, byMax);
    plane.removed = 0;
    // The hull is copied only in the mode that asks for hulls; otherwise the record keeps a
    // default-constructed hull.
    if (mode == keldra::PlaneDetection::PlanesWithHulls) {
        plane.convexHull = working.convexHull;
    }
    return plane;
}

}  // namespace

std::int32_t Reconstruction::detectPlanes(PlaneDetectionContext& ctx, const keldra::SerializedMapInfo& map,
                                          keldra::PlaneType filter, keldra::PlaneDetection::Mode mode,
                                          std::vector<std::int32_t>* pointPlanes, std::vector<float>* pointWeights,
                                          float* meanSpacing, PlaneDetectionStats* stats) {
    // The binding object lives until the function returns, so it spans preparation, detection and
    // bookkeeping alike.
    const RandomStream::Binding binding(ctx.random);
    // The optional outputs are zeroed first, so the early return after failed preparation still
    // leaves them defined.
    if (meanSpacing != nullptr) {
        *meanSpacing = 0.0f;
    }
    if (stats != nullptr) {
        stats->cntPointsValid = 0;
        stats->cntPointsValidParallax = 0;
        stats->cntPointsValidMeasurements = 0;
        stats->cntPointsValidInBB = 0;
        stats->cntPointsTotal = 0;
    }
    _debugLines.clear();

    PlaneDetectionContextInternal run;
    run.mapInfo = &map;
    run.pointWeights = pointWeights;
    run.stats = stats;
    run.gravity = usableGravity(ctx);
    run.cameraPosition = ctx.cameraPosition;
    run.cameraDirection = ctx.cameraDirection;
    run.counter = _counter;
    run.selectionIdx1 = _selectionIdx1;
    run.selectionIdx2 = _selectionIdx2;

    // When preparation fails, `ctx.planes` and `_previousPlanes` stay as they were and 0 is
    // returned, but the point weights are still updated.
    if (!preparePoints(run, map, meanSpacing)) {
        updatePointWeights(run);
        return 0;
    }
    detectInPreparedRun(ctx.planes, run, filter);

    // Ids are read from the previous output before it is replaced, and new ids start above the
    // highest one (at least 1). Previous ids 3 and 7 give a first new id of 8.
    std::int32_t nextId = 1;
    for (const Plane& plane : ctx.planes) {
        nextId = std::max(nextId, plane.id + 1);
    }
    deletePlanes(ctx.planes);
    for (PlaneProps& working : run.planes) {
        // A dissolved working plane has confidence 0 and is left out of the output.
        if (working.confidence == 0.0) {
            continue;
        }
        // A plane that was reported before keeps the persistent id it already carries; only planes
        // not reported before draw a fresh id.
        if (!working.reported) {
            working.persistentId = nextId++;
        }
        ctx.planes.push_back(outputPlane(working, mode));
    }

    if (pointPlanes != nullptr) {
        // Every map point starts unlabelled (−1). It then takes the plane id of the prepared point
        // that lists it, and several map points may share one prepared point.
        pointPlanes->assign(map.mapPoints.size(), -1);
        for (const Point3dProps& point : run.points) {
            for (const std::int32_t m : point.mapPointIndices) {
                (*pointPlanes)[static_cast<std::size_t>(m)] = point.planeId;
            }
        }
    }
    updatePointWeights(run);
    // Half-space data is cleared before the planes are kept, so the next run's copies start
    // without it.
    for (PlaneProps& working : run.planes) {
        working.halfSpacePoint.reset();
        working.halfSpaceDirection.reset();
    }
    // The stored list is matched to the output by position and id in `previousWorkingPlane`.
    _previousPlanes = run.planes;
    return static_cast<std::int32_t>(ctx.planes.size());
}

}  // namespace recon
