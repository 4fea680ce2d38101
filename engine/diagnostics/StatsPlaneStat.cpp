/*
 * Serializes one plane record through a single member list that both directions visit, so writing
 * and reading share the same fifteen keys in the same order.
 */
#include "engine/diagnostics/StatsPlaneStat.h"

#include "engine/serialization/CompositeMembers.h"

namespace keldra {

namespace {

// Self is const for toCompositeData and non-const for fromCompositeData; the same visit list
// drives both.
template <typename Self, typename Visit>
void visitPlaneStatMembers(Self& self, Visit&& visit) {
    // The strings are the serialized keys: changing one changes the stored format, while renaming
    // a field alone does not.
    visit("center", self.center);
    visit("axisX", self.axisX);
    visit("axisY", self.axisY);
    visit("axisZ", self.axisZ);
    visit("extensionX", self.extensionX);
    visit("extensionY", self.extensionY);
    visit("points", self.points);
    visit("hullPoints", self.hullPoints);
    visit("hullPointsUVs", self.hullPointsUVs);
    visit("id", self.id);
    visit("type", self.type);
    visit("confidence", self.confidence);
    visit("distMaxVert", self.distMaxVert);
    visit("distMaxHoriz", self.distMaxHoriz);
    visit("distMeanInliers", self.distMeanInliers);
}

}  // namespace

void InternalStats::PlaneStat::toCompositeData(std::map<std::string, Variant>& composite,
                                               SerializerCache& cache) const {
    visitPlaneStatMembers(*this, MemberWriter{composite, cache});
}

void InternalStats::PlaneStat::fromCompositeData(std::map<std::string, Variant>& composite,
                                                 SerializerCache& cache) {
    visitPlaneStatMembers(*this, MemberReader{composite, cache});
}

}  // namespace keldra
