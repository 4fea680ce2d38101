/*
 * Serializes a 3-D point through one member list that writing and reading both walk, so any key
 * added to the list is both written and read back.
 */
#include "engine/diagnostics/StatsPoint3d.h"

#include "engine/serialization/CompositeMembers.h"

namespace keldra {

namespace {

// Instantiated with a const point for MemberWriter and a mutable one for MemberReader; the three
// keys keep this order in both.
template <typename Self, typename Visit>
void visitPoint3dMembers(Self& self, Visit&& visit) {
    visit("x", self.x);
    visit("y", self.y);
    visit("z", self.z);
}

}  // namespace

void InternalStats::Point_3d::toCompositeData(std::map<std::string, Variant>& composite,
                                              SerializerCache& cache) const {
    visitPoint3dMembers(*this, MemberWriter{composite, cache});
}

void InternalStats::Point_3d::fromCompositeData(std::map<std::string, Variant>& composite,
                                                SerializerCache& cache) {
    visitPoint3dMembers(*this, MemberReader{composite, cache});
}

}  // namespace keldra
