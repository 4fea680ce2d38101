#include "engine/planes/SerializedMapInfo.h"

#include "engine/serialization/CompositeMembers.h"
#include "engine/serialization/Variant.h"

namespace keldra {

namespace {

template <typename Record, typename Visitor>
void visitSnapshotMembers(Record& info, const Visitor& visit) {
    visit("mapPoints", info.mapPoints);
    visit("maxParallax", info.maxParallax);
    visit("nMeasurements", info.nMeasurements);
    visit("nKeyFrames", info.nKeyFrames);
    visit("nPoints", info.nPoints);
    visit("mapInitialized", info.mapInitialized);
    visit("medianSceneDepthMean", info.medianSceneDepthMean);
}

}  // namespace

void SerializedMapInfo::toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const {
    visitSnapshotMembers(*this, MemberWriter{composite, cache});
}

void SerializedMapInfo::fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) {
    visitSnapshotMembers(*this, MemberReader{composite, cache});
}

}  // namespace keldra
