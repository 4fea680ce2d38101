/*
 * Serializes an image point through one member list that writing and reading both walk, so the
 * keys "x", "y" and "level" and their order are named once for both directions.
 */
#include "engine/diagnostics/StatsPoint2d.h"

#include "engine/serialization/CompositeMembers.h"

namespace keldra {

namespace {

// Self is const when called from the writer and mutable from the reader; the visitor decides
// whether each field is put or taken.
template <typename Self, typename Visit>
void visitPoint2dMembers(Self& self, Visit&& visit) {
    visit("x", self.x);
    visit("y", self.y);
    visit("level", self.level);
}

}  // namespace

void InternalStats::Point_2d::toCompositeData(std::map<std::string, Variant>& composite,
                                              SerializerCache& cache) const {
    visitPoint2dMembers(*this, MemberWriter{composite, cache});
}

void InternalStats::Point_2d::fromCompositeData(std::map<std::string, Variant>& composite,
                                                SerializerCache& cache) {
    visitPoint2dMembers(*this, MemberReader{composite, cache});
}

}  // namespace keldra
