#pragma once

#include "engine/planes/Plane.h"
#include "engine/planes/PlaneDetection.h"
#include "engine/planes/PlaneDetectionStats.h"
#include "engine/planes/PlaneType.h"
#include "engine/planes/PlaneProps.h"
#include "engine/planes/ReconstructionConfiguration.h"
#include "engine/serialization/PointXYZ.h"

#include <cstdint>
#include <vector>

namespace keldra {
class SerializedMapInfo;
}

namespace recon {

class PlaneDetectionContext;
struct PlaneDetectionContextInternal;

// Plane detection over a SLAM map's point cloud. The stages are static operations on one run's
// working state; the state shared by all runs lives here: the configuration every stage reads,
// the debug schedule and selection, and the working planes of the last completed run. Runs
// execute one at a time.
class Reconstruction {
public:
    // One detection run over a map snapshot: prepares the points, re-evaluates the context's
    // planes, finds new ones and replaces the context's planes by the result (reported planes
    // keep their ids, new ones get ids above every id of the previous output; hulls only in the
    // mode with hulls). Planes whose type shares no bit with `filter` are dropped (planes found
    // without gravity always pass). Returns the number of planes; 0, with the context's planes
    // untouched and `pointPlanes` unwritten, when the snapshot has too few usable points.
    // Optional outputs: per snapshot point its plane's position in the list (-1 for none) and its
    // weight (1 for a point the run used), the mean point spacing, the point counters. Not
    // reentrant: runs share the static state below.
    static std::int32_t detectPlanes(PlaneDetectionContext& ctx, const keldra::SerializedMapInfo& map,
                                     keldra::PlaneType filter, keldra::PlaneDetection::Mode mode,
                                     std::vector<std::int32_t>* pointPlanes, std::vector<float>* pointWeights,
                                     float* meanSpacing, PlaneDetectionStats* stats);

    // Frees every plane's hypothesis chain, then the planes; the list ends empty.
    static void deletePlanes(std::vector<Plane>& planes);
    static void setDebugSelection(std::int32_t first, std::int32_t second);

    // Searches one new plane among the points without a plane: seed triples drawn in local
    // sub-spaces of the cloud, each grown over its neighbours and scored by its confidence. On
    // success (at least 20 hypotheses scored, the best above 0.5) the best is finished (centre,
    // axes facing the camera, hull, point lists, statistics, confidence), takes the id of the
    // next plane and claims its inliers that have no plane. `plane` must come in
    // default-constructed; after a failure it may hold the best hypothesis, unfinished, and no
    // label has changed. Uses the run's iteration budget.
    static bool getPlaneByRansac(PlaneDetectionContextInternal& ctx, PlaneProps& plane);

    // Extends the plane over the points without a plane that lie within its vertical tolerances
    // (relative: `verticalScale` times its thickness; metric: verticalPointDist, doubled for an
    // `existingPlane`) and near one of its inliers, pass after pass while it gains inliers; within
    // the outlier tolerances they become outliers. Growth stops at the plane's half-space. In
    // metric distances lone newcomers are dropped and a horizontal plane's growth is undone when
    // it spreads the plane's rectangle far more than its points. Labels are not changed. Returns
    // the number of inliers added.
    static std::int32_t regionGrowPlane(PlaneProps& plane, PlaneDetectionContextInternal& ctx, float verticalScale,
                                        bool existingPlane);

    // Fuses every pair of live planes that describes one surface (normals within 15 degrees,
    // inliers close, the fused plane scoring well enough), restarting after each fusion; pairs of
    // planes with persistent ids are tried once per run. Returns the number of planes removed.
    static std::int32_t mergePlanes(PlaneDetectionContextInternal& ctx);
    // Fuses two planes of the run's list into the one that keeps the identity (the reported
    // plane, else the one with a persistent id; the more confident of two such), dissolving the
    // other. Two planes first found in this run are not fused. True when fused.
    static bool mergePlanes(PlaneProps& first, PlaneProps& second, PlaneDetectionContextInternal& ctx);

    // Re-creates the planes of the previous output as reported working planes with their ids:
    // each re-fitted to the current points (or, in metric distances, copied from the last run's
    // working planes), grown, refined and tested against each other.
    static void evaluateExistingPlanes(std::vector<Plane>& previous, PlaneDetectionContextInternal& ctx);

    static keldra::ReconstructionConfiguration _config;
    // Stage schedule of the next run: -1 runs every stage in every iteration.
    static std::int32_t _counter;
    static std::int32_t _selectionIdx1;
    static std::int32_t _selectionIdx2;
    // The final working planes of the last completed run, without their half-spaces.
    static std::vector<PlaneProps> _previousPlanes;
    // Debug line list, emptied at the start of every run.
    static std::vector<keldra::PointXYZ> _debugLines;
};

}  // namespace recon
