/*
 * Writes an image-target tracker's statistics: the shared target fields first, then the history of
 * each of its own pairs under its own key. Reading is left to the base, so none of these keys is
 * taken back.
 */
#include "engine/diagnostics/StatsTargetStats2d.h"

#include "engine/serialization/CompositeMembers.h"

namespace keldra {

void InternalStats::TargetStats_2d::toCompositeData(std::map<std::string, Variant>& composite,
                                                    SerializerCache& cache) const {
    // Base keys first; none of the keys below repeats a base key, so none overwrites it.
    TargetStats::toCompositeData(composite, cache);
    putMember(composite, "attemptedFine", attemptedFine.history, cache);
    putMember(composite, "attemptedCoarse", attemptedCoarse.history, cache);
    putMember(composite, "foundFine", foundFine.history, cache);
    putMember(composite, "foundCoarse", foundCoarse.history, cache);
    putMember(composite, "inlierFine", inlierFine.history, cache);
    putMember(composite, "inlierCoarse", inlierCoarse.history, cache);
    putMember(composite, "iterationsCoarseESM", iterationsCoarseESM.history, cache);
    putMember(composite, "rmseCoarseESM", rmseCoarseESM.history, cache);
    putMember(composite, "iterationsFineESM", iterationsFineESM.history, cache);
    putMember(composite, "rmseFineESM", rmseFineESM.history, cache);
    putMember(composite, "coarseTrackingGood", coarseTrackingGood.history, cache);
    putMember(composite, "fineTrackingGood", fineTrackingGood.history, cache);
    // Only the history goes out; the nine zeros the pair starts with are not written.
    putMember(composite, "defaultCameraModel", defaultCameraModel.history, cache);
}

}  // namespace keldra
