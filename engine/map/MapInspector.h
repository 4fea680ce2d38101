#pragma once

#include "engine/diagnostics/InternalStats.h"
#include "engine/map/KeyFrame.h"
#include "engine/map/MapPoint.h"
#include "engine/map/Measurement.h"

#include <TooN/TooN.h>

#include <vector>

namespace keldra {

class Map;

// One snapshot of a map's quality, appended to the engine's statistics as a point-cloud
// evolution entry: the point count and how often each point is seen, per-point display
// attributes, one record per keyframe with its pose and summed reprojection error, the
// root-mean-square reprojection error over all observations and a ten-bin histogram of the
// single residuals. The constructor inspects; the object has no further use.
//
// The caller holds a reader on the map for the whole inspection. Only the final append takes
// the statistics' frame-data lock. Each inspection also appends the points' positions to the
// entry class's shared position list, which is not locked.
//
// Stored maps come from outside, so the inspection does not rely on the map's invariants: a
// measurement level outside 0 to 3 is not counted per level, and a point seen by more keyframes
// than the map lists counts in the last bin of the observation histogram.
class MapInspector {
public:
    // Inspects `map` into `stats`; `keyFrameIndices` are the frame indexes to mark as listed in
    // the keyframe records (all of them when empty).
    MapInspector(Map& map, InternalStats& stats, const std::vector<int>& keyFrameIndices);

    void updateInternalStats(InternalStats& stats, const std::vector<int>& keyFrameIndices);

    // The absolute pixel differences between the point projected into the keyframe and the
    // measured level-0 position. (+inf, +inf) for a point at or behind the camera or a
    // projection that is not finite, so that every outlier threshold drops it.
    static TooN::Vector<2, float> calculateResidual(const MapPoint& point, const KeyFrame& keyFrame,
                                                    const Measurement& measurement);

private:
    Map& _map;
};

}  // namespace keldra
