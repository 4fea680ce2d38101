/*
 * Serializes one keyframe record through a single member list shared by writing and reading, so
 * both use the same seven keys in the same order.
 */
#include "engine/diagnostics/StatsKeyFrameStat.h"

#include "engine/serialization/CompositeMembers.h"

namespace keldra {

namespace {

// isListed is not visited, so a read leaves it as it was, which is true for a freshly made record.
template <typename Self, typename Visit>
void visitKeyFrameStatMembers(Self& self, Visit&& visit) {
    visit("index", self.index);
    visit("pose", self.pose);
    visit("fov", self.fov);
    visit("nMeasurements", self.nMeasurements);
    visit("reprojError", self.reprojError);
    visit("histogramLevel", self.histogramLevel);
    visit("projectionCenter", self.projectionCenter);
}

}  // namespace

void InternalStats::KeyFrameStat::toCompositeData(std::map<std::string, Variant>& composite,
                                                  SerializerCache& cache) const {
    visitKeyFrameStatMembers(*this, MemberWriter{composite, cache});
}

void InternalStats::KeyFrameStat::fromCompositeData(std::map<std::string, Variant>& composite,
                                                    SerializerCache& cache) {
    visitKeyFrameStatMembers(*this, MemberReader{composite, cache});
}

}  // namespace keldra
