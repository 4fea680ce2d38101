#pragma once

#include "engine/planes/Plane.h"
#include "engine/planes/PlaneProps.h"
#include "engine/planes/ReconstructionConfiguration.h"
#include "engine/serialization/PointXYZ.h"

#include <cstdint>
#include <vector>

namespace recon {

struct PlaneDetectionContextInternal;

// Plane detection over a SLAM map's point cloud. The stages are static operations on one run's
// working state; the state shared by all runs lives here: the configuration every stage reads,
// the debug schedule and selection, and the working planes of the last completed run. Runs
// execute one at a time.
class Reconstruction {
public:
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
