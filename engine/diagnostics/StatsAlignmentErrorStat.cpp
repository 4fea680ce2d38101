/*
 * Serializes an alignment's error statistics through one member list that both directions visit,
 * so the names and order written always match those read.
 */
#include "engine/diagnostics/StatsAlignmentErrorStat.h"

#include "engine/serialization/CompositeMembers.h"

namespace keldra {

namespace {

// Self is const when writing and mutable when reading, so this single template serves both
// overrides.
template <typename Self, typename Visit>
void visitAlignmentErrorStatMembers(Self& self, Visit&& visit) {
    visit("meanSE", self.meanSE);
    visit("maxSE", self.maxSE);
    visit("minSE", self.minSE);
    visit("stdDev", self.stdDev);
    visit("valid", self.valid);
}

}  // namespace

void InternalStats::AlignmentErrorStat::toCompositeData(std::map<std::string, Variant>& composite,
                                                        SerializerCache& cache) const {
    visitAlignmentErrorStatMembers(*this, MemberWriter{composite, cache});
}

void InternalStats::AlignmentErrorStat::fromCompositeData(std::map<std::string, Variant>& composite,
                                                          SerializerCache& cache) {
    visitAlignmentErrorStatMembers(*this, MemberReader{composite, cache});
}

}  // namespace keldra
