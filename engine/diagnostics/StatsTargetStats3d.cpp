/*
 * Writes a 3-D tracker's statistics after the shared target fields, including the per-level point
 * counts under numbered keys.
 */
#include "engine/diagnostics/StatsTargetStats3d.h"

#include "engine/serialization/CompositeMembers.h"

#include <string>

namespace keldra {

std::vector<InternalStats::Point_2d> InternalStats::TargetStats_3d::_initStartPoints;
std::vector<InternalStats::Point_2d> InternalStats::TargetStats_3d::_initEndPoints;

void InternalStats::TargetStats_3d::toCompositeData(std::map<std::string, Variant>& composite,
                                                    SerializerCache& cache) const {
    TargetStats::toCompositeData(composite, cache);
    // The base call has already put its own, hidden pair under this key; this call comes after it
    // so that this record's pair is the one kept, and swapping the two would keep the base's.
    putMember(composite, "trackingQuality", trackingQuality.history, cache);
    putMember(composite, "numKeyFrames", numKeyFrames.history, cache);
    putMember(composite, "numPoints", numPoints.history, cache);
    putMember(composite, "mappingRuntime", mappingRuntime.history, cache);
    // Appends the level number to the prefix, e.g. "attemptedLvl" and level 2 give
    // "attemptedLvl2"; the array size fixes the levels at 0 to 3.
    const auto putLevels = [&](const std::string& prefix, const std::array<StatisticPair<int>, 4>& pairs) {
        for (std::size_t level = 0; level < pairs.size(); ++level) {
            putMember(composite, prefix + std::to_string(level), pairs[level].history, cache);
        }
    };
    putLevels("attemptedLvl", attemptedLvl);
    putLevels("foundLvl", foundLvl);
    putLevels("inlierLvl", inlierLvl);
}

}  // namespace keldra
