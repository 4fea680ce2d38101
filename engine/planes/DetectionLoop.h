#pragma once

#include "engine/planes/Plane.h"
#include "engine/planes/PlaneDetectionContextInternal.h"
#include "engine/planes/PlaneType.h"

#include <vector>

namespace recon {

// The detection proper on a run whose points are prepared: re-evaluates the planes of the
// previous output, then searches, refines, merges and consolidates planes until the cloud is
// covered or the search budget is spent, refines the survivors once more and applies the final
// confidence and the type filter. The run's planes are then the result, with point labels equal
// to their positions. The run's `counter` selects the stages: -1 runs all in every iteration;
// otherwise only the stage counter mod 4 picks (0 search, 1 final refinement, 2 merge,
// 3 consolidation) runs, and the loop ends after the first iteration that changes something, or
// that changes nothing without searching.
void detectInPreparedRun(std::vector<Plane>& previous, PlaneDetectionContextInternal& run, keldra::PlaneType filter);

}  // namespace recon
