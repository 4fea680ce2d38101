/*
 * Writes the hybrid object tracker's statistics: the shared target fields from the base, then the
 * history of each of its optimiser and point-count pairs under its own key. Reading goes through
 * the base only, so these keys are not taken back.
 */
#include "engine/diagnostics/StatsTargetStatsHybrid.h"

#include "engine/serialization/CompositeMembers.h"

namespace keldra {

void InternalStats::TargetStats_Hybrid::toCompositeData(std::map<std::string, Variant>& composite,
                                                        SerializerCache& cache) const {
    // Base keys go first; none of the fifteen keys below shares a name with them.
    TargetStats::toCompositeData(composite, cache);
    // Only histories are written; the NaN each float pair is built with is not.
    putMember(composite, "iterations", iterations.history, cache);
    putMember(composite, "sigmaBegin", sigmaBegin.history, cache);
    putMember(composite, "sigmaEnd", sigmaEnd.history, cache);
    putMember(composite, "costBegin", costBegin.history, cache);
    putMember(composite, "costEnd", costEnd.history, cache);
    putMember(composite, "avgInlierCost", avgInlierCost.history, cache);
    putMember(composite, "attempted", attempted.history, cache);
    putMember(composite, "found", found.history, cache);
    putMember(composite, "inlier", inlier.history, cache);
    putMember(composite, "attemptedFeature", attemptedFeature.history, cache);
    putMember(composite, "foundFeature", foundFeature.history, cache);
    putMember(composite, "inlierFeature", inlierFeature.history, cache);
    // Totals, feature counts and edge counts are written as separate histories; nothing here
    // relates them to each other.
    putMember(composite, "attemptedEdge", attemptedEdge.history, cache);
    putMember(composite, "foundEdge", foundEdge.history, cache);
    putMember(composite, "inlierEdge", inlierEdge.history, cache);
}

}  // namespace keldra
