/*
 * Runs the plane search on points that are already prepared. It first re-evaluates the planes of
 * the previous output. A loop then alternates a RANSAC search with merging and consolidation until
 * enough grid cells and points are covered, the distance scale passes 3 or the iteration budget is
 * spent. The surviving planes are then refit once more and filtered by the final confidence and
 * the requested type. The helpers all work on the shared run: its point list, plane list,
 * plane-points grid, distance scale and coverage fractions. Planes are never removed while being
 * walked; a plane is dissolved (confidence 0), and empty slots are only dropped through
 * `deleteEmptyPlanes`.
 */
#include "engine/planes/DetectionLoop.h"

#include "engine/planes/ConvexHull.h"
#include "engine/planes/MarkedPoints.h"
#include "engine/planes/PlaneBookkeeping.h"
#include "engine/planes/PlaneConfidence.h"
#include "engine/planes/PlaneMerging.h"
#include "engine/planes/PlaneOrientation.h"
#include "engine/planes/PlaneRefinement.h"
#include "engine/planes/Reconstruction.h"
#include "engine/planes/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace recon {

namespace {

// These read the configuration's double values as the floats the confidence and refinement helpers
// take.
float qualityBeginOf(const keldra::ReconstructionConfiguration& config) {
    return static_cast<float>(config.planeConfidenceQualityBegin);
}
float qualityEndOf(const keldra::ReconstructionConfiguration& config) {
    return static_cast<float>(config.planeConfidenceQualityEnd);
}
float pointsSizeScaleOf(const keldra::ReconstructionConfiguration& config) {
    return static_cast<float>(config.planeConfidencePointsSizeScale);
}

void refineThickness(PlaneProps& plane, PlaneDetectionContextInternal& run) {
    const keldra::ReconstructionConfiguration& config = Reconstruction::_config;
    optimizePlaneThickness(plane, run, static_cast<float>(config.planePointsOutlierExtendedDistMaxVertRelativeToDistMaxVert),
                           static_cast<float>(config.planePointsOutlierDistMaxVertRelativeToDistMaxVert),
                           qualityBeginOf(config), qualityEndOf(config), static_cast<float>(config.verticalPointDist));
}

// The share of the plane's inliers that carry its id.
float ownedShare(const PlaneProps& plane, const PlaneDetectionContextInternal& run) {
    // With an empty inlier list the share is 0/0, which is NaN; the caller's negated test then
    // dissolves the plane.
    std::size_t owned = 0;
    for (const std::int32_t id : plane.pointIds) {
        owned += run.points[static_cast<std::size_t>(id)].planeId == plane.id ? 1 : 0;
    }
    return static_cast<float>(owned) / static_cast<float>(plane.pointIds.size());
}

// Dissolves every live plane below `minimum` confidence (the final threshold of reported planes
// with `finalThresholds`), with too few inliers, or owning less than 75 % of them.
void dissolveWeakPlanes(PlaneDetectionContextInternal& run, bool finalThresholds) {
    const keldra::ReconstructionConfiguration& config = Reconstruction::_config;
    for (PlaneProps& plane : run.planes) {
        if (plane.confidence == 0.0) {
            continue;
        }
        // During the loop every plane is judged by the intermediate threshold. At the end, a plane
        // reported in an earlier call is judged by the hysteresis threshold instead of the final
        // one.
        const double minimum = !finalThresholds ? config.planeConfidenceThreshIntermediate
                               : plane.reported ? config.planeConfidenceThreshFinalHysteresis
                                                : config.planeConfidenceThreshFinal;
        // `std::max(…, 0)` keeps a negative configured minimum from turning into a huge unsigned
        // count. The negated share test also dissolves a plane whose share is NaN.
        if (plane.confidence < minimum ||
            plane.pointIds.size() < static_cast<std::size_t>(std::max(config.planePointsInliersMin, 0)) ||
            !(ownedShare(plane, run) >= 0.75f)) {
            dissolvePlane(plane, run);
        }
    }
}

// Orientation, thickness, growth and hull of a plane new in this iteration, up to four rounds
// while it keeps changing.
void refineNewPlane(PlaneProps& plane, PlaneDetectionContextInternal& run) {
    const keldra::ReconstructionConfiguration& config = Reconstruction::_config;
    // The countdown runs 3, 2, 1, 0, which is at most four rounds. The first round always
    // reorients and grows; later rounds do so only when the previous round moved the normal.
    for (int countdown = 3;; --countdown) {
        bool refresh = false;
        if (countdown == 3 || plane.normalChanged) {
            if (optimizePlaneOrientation(plane, run, static_cast<float>(config.verticalPointDist))) {
                refineThickness(plane, run);
            }
            // The condition is tested again after `optimizePlaneOrientation`, which may itself
            // change `normalChanged`.
            if (countdown == 3 || plane.normalChanged) {
                Reconstruction::regionGrowPlane(plane, run, 1.0f, false);
                // Points added perpendicular to the plane count as growth, so they trigger the
                // hull and confidence update below.
                if (addClosePerpendicularPoints(plane, run)) {
                    plane.grown = true;
                    refresh = true;
                }
            }
        }
        // The hull and confidence are recomputed only when something moved, which saves the cost
        // on a stable plane.
        if (refresh || plane.grown || plane.normalChanged || plane.thicknessOutdated) {
            updateConvexHull(plane, run, true);
            plane.confidence = planeConfidence(plane, run, qualityBeginOf(config), qualityEndOf(config),
                                               pointsSizeScaleOf(config));
        }
        if (countdown == 0 || (!plane.grown && !plane.normalChanged)) {
            return;
        }
    }
}

// Search stage: true when a plane was found (and refined).
bool searchPlane(PlaneDetectionContextInternal& run, int& fails) {
    PlaneProps plane;
    // A failed search with little covered (under 1 % of cells or points) or no planes at all
    // widens the distance scale by 0.25 and drops the sub-spaces. Any other failure only counts
    // towards `fails`.
    if (!Reconstruction::getPlaneByRansac(run, plane)) {
        if (run.coveredCellFraction < 0.01f || run.assignedPointFraction < 0.01f || run.planes.empty()) {
            run.distanceScale += 0.25f;
            run.subSpaces.clear();
        } else {
            ++fails;
        }
        return false;
    }
    // The plane is copied into the list before refinement, so the refinement works on the stored
    // entry. The loop also takes in planes found earlier in this call that have no persistent id
    // yet.
    run.planes.push_back(plane);
    for (PlaneProps& candidate : run.planes) {
        if (candidate.persistentId < 0) {
            refineNewPlane(candidate, run);
        }
    }
    // Points are refreshed and types set in a second pass, after every new plane has been refined.
    // Each type therefore comes from the plane's final normal.
    for (PlaneProps& candidate : run.planes) {
        if (candidate.persistentId < 0) {
            refreshPlanePoints(candidate, run);
            candidate.type = planeType(candidate.normal, run.gravity);
        }
    }
    return true;
}

// Resolves planes that lie largely on a more confident plane: weakest first, a plane whose
// inliers mostly lie within another's thickness next to its inliers is dissolved; a known plane
// (persistent id) almost wholly covered by a new one hands its identity to that one.
void resolveOverlaps(PlaneDetectionContextInternal& run) {
    const keldra::ReconstructionConfiguration& config = Reconstruction::_config;
    // Planes are examined in rising order of confidence, each at most once, as `done` records.
    std::vector<bool> done(run.planes.size(), false);
    MarkedPoints& betterInliers = run.scratch.inliers;
    // `inSlab` stamps each point with the number of the examination, which avoids clearing it
    // between planes. A point covered by two better planes is counted only once in `covered`.
    std::vector<std::uint32_t> inSlab(run.points.size(), 0);
    std::uint32_t examination = 0;
    for (;;) {
        std::size_t weakest = run.planes.size();
        for (std::size_t i = 0; i < run.planes.size(); ++i) {
            if (!done[i] && run.planes[i].confidence > 0.0 &&
                (weakest == run.planes.size() || run.planes[i].confidence < run.planes[weakest].confidence)) {
                weakest = i;
            }
        }
        if (weakest == run.planes.size()) {
            return;
        }
        done[weakest] = true;
        PlaneProps& a = run.planes[weakest];
        ++examination;
        std::size_t covered = 0;    // |S1|
        std::size_t examined = 0;   // |S2|
        std::size_t best = run.planes.size();
        std::size_t bestCount = 0;
        for (std::size_t b = 0; b < run.planes.size(); ++b) {
            PlaneProps& other = run.planes[b];
            // Only planes with strictly higher confidence can absorb the weaker one.
            if (b == weakest || !(other.confidence > a.confidence)) {
                continue;
            }
            // `examined` stays 0 when no plane is more confident than `a`, and the plane is then
            // left alone.
            examined = a.pointIds.size();
            betterInliers.reset(run.points.size(), run.pointsGrid);
            for (const std::int32_t id : other.pointIds) {
                betterInliers.add(id, run.points);
            }
            // The neighbour test uses squared distances: a mean spacing of 0.02 gives a reach of
            // 0.04, compared as 0.0016.
            const float reach = 2.0f * other.knnDistanceMean;
            std::size_t count = 0;
            for (const std::int32_t id : a.pointIds) {
                const Eigen::Vector3f p = positionOf(run.points[static_cast<std::size_t>(id)]);
                // A point counts as covered only if it lies within the better plane's thickness
                // and also next to one of that plane's inliers.
                if (static_cast<double>(std::fabs(dot3(other.normal, p - other.center))) < other.inlierDistMax &&
                    betterInliers.anyWithin(p, reach * reach, run.points)) {
                    ++count;
                    if (inSlab[static_cast<std::size_t>(id)] != examination) {
                        inSlab[static_cast<std::size_t>(id)] = examination;
                        ++covered;
                    }
                }
            }
            // The successor is the better plane covering the most of `a`'s inliers, and it must
            // cover at least one.
            if (count >= 1 && count > bestCount) {
                bestCount = count;
                best = b;
            }
        }
        if (examined == 0 || best == run.planes.size()) {
            continue;
        }
        // The plane is kept only if it is less than 80 % covered and still has at least the
        // minimum number of uncovered inliers. With 100 inliers and 70 covered, it survives when
        // the minimum is 30 or less, and is dissolved when the minimum is 40.
        if (static_cast<double>(covered) / static_cast<double>(examined) < 0.8 &&
            static_cast<double>(examined) - static_cast<double>(covered) >= config.planePointsInliersMin) {
            continue;
        }
        PlaneProps& successor = run.planes[best];
        // The 90 % test uses `bestCount` from the single best plane, not the union `covered` over
        // all better planes.
        if (a.persistentId >= 0 && successor.persistentId < 0 &&
            static_cast<double>(bestCount) / static_cast<double>(a.pointIds.size()) > 0.9) {
            // The new plane continues the known one under its id; it stays in its own slot, so that
            // no plane is handed out twice.
            successor.persistentId = a.persistentId;
            // The known plane's centre is projected onto the successor's plane and its axes are
            // taken over, so the reported frame moves as little as possible.
            successor.center = a.center - dot3(successor.normal, a.center - successor.center) * successor.normal;
            successor.xAxis = a.xAxis;
            successor.yAxis = a.yAxis;
            successor.axesNormal = a.axesNormal;
            adjustPlaneAxesToNormal(successor);
        }
        // The weaker plane is dissolved whether or not it handed over its id.
        dissolvePlane(a, run);
    }
}

void consolidatePlanes(PlaneDetectionContextInternal& run) {
    const keldra::ReconstructionConfiguration& config = Reconstruction::_config;
    dissolveWeakPlanes(run, false);
    const auto live = std::count_if(run.planes.begin(), run.planes.end(), [](const PlaneProps& p) {
        return !p.pointIds.empty() && p.confidence > 0.0;
    });
    // Overlaps need at least two live planes; fewer cannot overlap.
    if (live >= 2) {
        resolveOverlaps(run);
    }
    refreshAllPlanePoints(run);
    testPlanesIntersectingOrParallel(run, qualityBeginOf(config), qualityEndOf(config), pointsSizeScaleOf(config),
                                     static_cast<float>(config.planeConfidenceThreshIntermediate),
                                     config.planePointsInliersMin, config.verticalPointDist > 0.0 ? 1.0f : 0.0f, true);
    refreshAllPlanePoints(run);
    deleteEmptyPlanes(run);
    // After `deleteEmptyPlanes`, each remaining plane's points are refreshed once more from that
    // plane.
    for (const PlaneProps& plane : run.planes) {
        refreshPlanePoints(plane, run);
    }
}

// After the loop, in density-relative distances: each plane is refitted and grown once more (up
// to twice) with a vertical scale from its quality, kept only if its confidence holds, and the
// final confidence threshold applies.
void refineFinally(PlaneDetectionContextInternal& run) {
    const keldra::ReconstructionConfiguration& config = Reconstruction::_config;
    const float verticalPointDist = static_cast<float>(config.verticalPointDist);
    for (PlaneProps& plane : run.planes) {
        if (plane.confidence == 0.0) {
            continue;
        }
        // A copy is kept so that a refit that costs more than 5 % of the confidence can be undone.
        const PlaneProps kept = plane;
        const double quality = regionGrowingQuality(plane, qualityBeginOf(config), qualityEndOf(config));
        // The vertical scale rises linearly from 1.05 at quality 0.5 to 3.0 at quality 0.9 and is
        // clamped outside that range. A quality of 0.7 gives 1.05 + 1.95 × 0.5 = 2.025.
        const float scale = static_cast<float>(1.05 + 1.95 * std::clamp((quality - 0.5) / 0.4, 0.0, 1.0));
        if (plane.normalChanged || plane.grown) {
            optimizePlaneOrientation(plane, run, verticalPointDist);
            Reconstruction::regionGrowPlane(plane, run, scale, false);
            // `changed` is taken after the first grow, so the thickness is refit even if the
            // second grow changes nothing.
            const bool changed = plane.normalChanged || plane.grown;
            if (plane.grown) {
                optimizePlaneOrientation(plane, run, verticalPointDist);
                Reconstruction::regionGrowPlane(plane, run, scale, false);
            }
            if (changed) {
                refineThickness(plane, run);
            }
        }
        // The negated test skips a plane whose confidence became zero or NaN during growth.
        if (!(plane.confidence > 0.0)) {
            continue;
        }
        // A plane that had confidence 0.8 must stay above 0.76, or it gets its earlier state back.
        if (plane.confidence > static_cast<double>(0.95f) * kept.confidence) {
            updateConvexHull(plane, run, true);
            plane.confidence =
                planeConfidence(plane, run, qualityBeginOf(config), qualityEndOf(config), pointsSizeScaleOf(config));
            refreshPlanePoints(plane, run);
        } else {
            plane = kept;
        }
    }
    // The final or hysteresis thresholds apply only here, after the last refit.
    dissolveWeakPlanes(run, true);
    testPlanesIntersectingOrParallel(run, qualityBeginOf(config), qualityEndOf(config), pointsSizeScaleOf(config),
                                     static_cast<float>(config.planeConfidenceThreshIntermediate),
                                     config.planePointsInliersMin, config.planeParallelOverlapMin,
                                     config.verticalPointDist > 0.0);
    deleteEmptyPlanes(run);
}

// The plane-points grid over the working box: 1 in every cell holding a point.
void layPlanePointsGrid(PlaneDetectionContextInternal& run) {
    // A box that is flat on any axis lays no grid and leaves `occupiedCells` as it was.
    if (!(run.boxMax[0] > run.boxMin[0] && run.boxMax[1] > run.boxMin[1] && run.boxMax[2] > run.boxMin[2])) {
        return;
    }
    // The grid is created once and then reused; `cells` are marked 1 on top of whatever they
    // already hold.
    if (run.planePointsGrid.empty()) {
        run.planePointsGrid.create(run.boxMin, run.boxMax, run.gridResolution);
    }
    run.occupiedCells = 0;
    for (const Point3dProps& point : run.points) {
        std::size_t element = 0;
        // Each cell is counted only on its first point, so `occupiedCells` counts distinct
        // occupied cells.
        if (run.planePointsGrid.cellOf(point.position.data(), element) && run.planePointsGrid.cells[element] == 0) {
            run.planePointsGrid.cells[element] = 1;
            ++run.occupiedCells;
        }
    }
}

}  // namespace

void detectInPreparedRun(std::vector<Plane>& previous, PlaneDetectionContextInternal& run, keldra::PlaneType filter) {
    const keldra::ReconstructionConfiguration& config = Reconstruction::_config;
    // Previous planes are re-evaluated first, so they claim their points before any new search.
    if (!previous.empty()) {
        Reconstruction::evaluateExistingPlanes(previous, run);
        deleteEmptyPlanes(run);
    }
    layPlanePointsGrid(run);
    for (const PlaneProps& plane : run.planes) {
        registerPointsInPlanePointsGrid(plane, run);
    }

    run.distanceScale = 1.0f;
    run.ransacIterationsTotal = 0;
    const std::size_t unassigned = static_cast<std::size_t>(
        std::count_if(run.points.begin(), run.points.end(), [](const Point3dProps& p) { return p.planeId < 0; }));
    const float budget = static_cast<float>(unassigned) *
                         static_cast<float>(config.ransacHypothesisFindingIterationsTotalMaxRelativeToPoints);
    // The budget scales with the unassigned points, at least 5000 and at most the cap. With 10000
    // unassigned points and a ratio of 0.3, the budget is 3000, which is raised to 5000.
    run.ransacIterationsMax = std::min(PlaneDetectionContextInternal::kRansacIterationsCap,
                                       std::max<std::size_t>(5000, countFrom(budget)));
    int fails = 0;

    const int counter = run.counter;
    // With a negative counter every stage runs; otherwise only the stage equal to counter mod 4
    // runs in this call.
    const auto stageRuns = [counter](int stage) { return counter < 0 || counter % 4 == stage; };
    for (;;) {
        // Either high cell coverage with most points assigned, or the reverse, ends the search.
        if ((run.coveredCellFraction > 0.93f && run.assignedPointFraction > 0.7f) ||
            (run.coveredCellFraction > 0.7f && run.assignedPointFraction > 0.93f)) {
            break;
        }
        const std::size_t iterationsBefore = run.ransacIterationsTotal;
        bool changed = false;
        // After a successful search, or when stage 0 is not scheduled, control falls to the merge
        // and consolidation branch in the same iteration.
        if (stageRuns(0) && !searchPlane(run, fails)) {
            // A search that could not even start (fewer than 3 points) will not find more later.
            if (run.ransacIterationsTotal == iterationsBefore) {
                break;
            }
        } else if (!run.planes.empty()) {
            std::int32_t merged = 0;
            if (stageRuns(2)) {
                merged = Reconstruction::mergePlanes(run);
            }
            if (stageRuns(3)) {
                consolidatePlanes(run);
            }
            // An iteration counts as a change when planes merged or when a live plane still lacks
            // a persistent id, that is, a plane new in this call.
            changed = merged != 0 || std::any_of(run.planes.begin(), run.planes.end(), [](const PlaneProps& p) {
                          return p.confidence > 0.0 && p.persistentId < 0;
                      });
            if (changed) {
                run.subSpaces.clear();
                for (const PlaneProps& plane : run.planes) {
                    if (plane.persistentId < 0) {
                        registerPointsInPlanePointsGrid(plane, run);
                    }
                }
                // The largest id is recomputed for each new plane, so successive new planes get
                // distinct ids. With an existing 4, they get 5, then 6.
                for (PlaneProps& plane : run.planes) {
                    if (plane.persistentId < 0) {
                        std::int32_t largest = 0;
                        for (const PlaneProps& other : run.planes) {
                            largest = std::max(largest, other.persistentId);
                        }
                        plane.persistentId = std::max(1, largest + 1);
                    }
                }
                fails = 0;
                if (counter >= 0) {
                    break;
                }
            } else {
                // `fails` counts iterations in a row without change. On the third such iteration
                // with coverage still tiny, the scale widens and the count starts over.
                const int previousFails = fails++;
                if (previousFails >= 2 &&
                    (run.coveredCellFraction < 0.01f || run.assignedPointFraction < 0.01f || run.planes.empty())) {
                    run.distanceScale += 0.25f;
                    fails = 0;
                }
            }
        }
        // A stage schedule that neither changes nor searches would not end otherwise.
        if (counter >= 0 && !changed && run.ransacIterationsTotal == iterationsBefore) {
            break;
        }
        // From 1.0 in steps of 0.25, the scale still passes at 3.0 after eight widenings and ends
        // the loop at the ninth (3.25).
        if (!(run.distanceScale <= 3.0f && run.ransacIterationsTotal < run.ransacIterationsMax)) {
            break;
        }
    }

    // The final refinement runs only without a vertical point distance, and in the staged schedule
    // only in stage 1.
    if (config.verticalPointDist == 0.0 && stageRuns(1)) {
        refineFinally(run);
    }
    for (PlaneProps& plane : run.planes) {
        // Plane types are tested as bit masks against the filter. A plane with type 0 passes any
        // filter.
        if (plane.confidence != 0.0 && plane.type != 0 && (plane.type & static_cast<std::uint8_t>(filter)) == 0) {
            dissolvePlane(plane, run);
        }
    }
    deleteEmptyPlanes(run);
}

}  // namespace recon
