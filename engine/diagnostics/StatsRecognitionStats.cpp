/*
 * Serializes a recognition result by handing each statistic pair's history, plus the target name,
 * to one visitor shared by writing and reading, so both use the same seven keys.
 */
#include "engine/diagnostics/StatsRecognitionStats.h"

#include "engine/serialization/CompositeMembers.h"

namespace keldra {

namespace {

template <typename Self, typename Visit>
void visitRecognitionStatsMembers(Self& self, Visit&& visit) {
    // Only each pair's history is visited; the other part of the pair (NaN for the ratios, seven
    // NaNs for the pose) is neither written nor restored.
    visit("recoRunTime", self.recoRunTime.history);
    visit("matches", self.matches.history);
    visit("inlierRatio", self.inlierRatio.history);
    visit("matchesRatio", self.matchesRatio.history);
    visit("valid", self.valid.history);
    visit("pose", self.pose.history);
    visit("targetName", self.targetName);
}

}  // namespace

void InternalStats::RecognitionStats::toCompositeData(std::map<std::string, Variant>& composite,
                                                      SerializerCache& cache) const {
    visitRecognitionStatsMembers(*this, MemberWriter{composite, cache});
}

void InternalStats::RecognitionStats::fromCompositeData(std::map<std::string, Variant>& composite,
                                                        SerializerCache& cache) {
    visitRecognitionStatsMembers(*this, MemberReader{composite, cache});
}

}  // namespace keldra
