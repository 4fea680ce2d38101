/*
 * Defines the program-wide store of inspected map points and serializes a point-cloud snapshot
 * through one member list walked by both writer and reader, so its nine keys go out and come back
 * in the same order.
 */
#include "engine/diagnostics/StatsPointCloudEvolutionEntry.h"

#include "engine/serialization/CompositeMembers.h"

namespace keldra {

// One list for the whole program, not one per entry; nothing here serializes it.
std::vector<InternalStats::Point_3d> InternalStats::PointCloudEvolutionEntry::_points3d;

namespace {

// keyFrameStats, planesStats and alignmentError are Serializable records and go to the visitor
// whole as nested composites; the per-point lists are not visited.
template <typename Self, typename Visit>
void visitPointCloudEvolutionEntryMembers(Self& self, Visit&& visit) {
    visit("frameSyncIndex", self.frameSyncIndex);
    visit("keyFrameStats", self.keyFrameStats);
    visit("histogramMeasurements", self.histogramMeasurements);
    visit("histogramReprojError", self.histogramReprojError);
    visit("numberOfPoints", self.numberOfPoints);
    visit("rmse", self.rmse);
    visit("planesStats", self.planesStats);
    visit("alignmentError", self.alignmentError);
    visit("runtime", self.runtime);
}

}  // namespace

void InternalStats::PointCloudEvolutionEntry::toCompositeData(std::map<std::string, Variant>& composite,
                                                              SerializerCache& cache) const {
    visitPointCloudEvolutionEntryMembers(*this, MemberWriter{composite, cache});
}

void InternalStats::PointCloudEvolutionEntry::fromCompositeData(std::map<std::string, Variant>& composite,
                                                                SerializerCache& cache) {
    visitPointCloudEvolutionEntryMembers(*this, MemberReader{composite, cache});
}

}  // namespace keldra
