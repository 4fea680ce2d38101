#pragma once

#include "engine/planes/PlaneDetectionContextInternal.h"
#include "engine/planes/SerializedMapInfo.h"

namespace recon {

// Turns a map snapshot into the working points of a detection run: lays the working box (the
// points' box cut to the cube that holds 95 % of them when filterPointsByGrid is on, grown to it
// otherwise) and its points grid, keeps the points with enough measurements and parallax and a
// finite position, counts them into the run's statistics, and, when at least nPointsValidMin (and
// at least one) are registered in the grid, measures their spacing: the nearest-neighbour forest,
// each point's knnDistance, the merging of near-duplicate points (density-relative distances
// only), the clamp of outlying spacings, the density grid and each point's smoothed
// neighbourhoodDistance. False when too few points were registered: the spacing is then not
// measured. `meanSpacing`, when given, receives the mean knnDistance.
bool preparePoints(PlaneDetectionContextInternal& run, const keldra::SerializedMapInfo& map, float* meanSpacing);

}  // namespace recon
