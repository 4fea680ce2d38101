#pragma once

#include "engine/planes/PlaneDetectionContextInternal.h"

#include <cstdint>

namespace recon {

// Examines every pair of live planes not yet tested against each other:
// - near-parallel planes (within 25 degrees, same facing) that lie within each other's thickness
//   (hullOverlap) or 2.5 times it and overlap by more than `parallelOverlapMin` of either's
//   inliers are duplicates: with hullOverlap they are merged first; otherwise (or when that is
//   refused) one is dissolved, the unreported one, else the one of lower confidence;
// - planes that cross each other along a line, with enough of both on both sides of it, are cut
//   back to one side each (the side towards the other's normal when gravity is known), the line
//   bounding their growth from then on. A cut must leave a valid plane (confidence at least
//   `confidenceMin`, `inliersMin` inliers, 75 % of them its own), else the weaker plane goes.
// Tested pairs are recorded by persistent id.
void testPlanesIntersectingOrParallel(PlaneDetectionContextInternal& ctx, float qualityBegin, float qualityEnd,
                                      float pointsSizeScale, float confidenceMin, std::int32_t inliersMin,
                                      float parallelOverlapMin, bool hullOverlap);

}  // namespace recon
