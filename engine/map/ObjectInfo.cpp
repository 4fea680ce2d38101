#include "engine/map/ObjectInfo.h"

#include "engine/serialization/CompositeMembers.h"
#include "engine/serialization/GeometryConverters.h"

namespace keldra {

namespace {

// One list of (key, member) serves both directions.
template <typename Record, typename Visitor>
void visitMembers(Record& info, const Visitor& visit) {
    visit("keyPoints3d", info.keyPoints3d);
    visit("boundingBox3d", info.boundingBox3d);
    visit("inputBatchSize", info.inputBatchSize);
    visit("inputWidth", info.inputWidth);
    visit("inputHeight", info.inputHeight);
    visit("inputChannels", info.inputChannels);
    visit("numClasses", info.numClasses);
    visit("numKeypoints", info.numKeypoints);
    visit("quantizationType", info.quantizationType);
}

}  // namespace

void ObjectInfo::toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const {
    visitMembers(*this, MemberWriter{composite, cache});
}

void ObjectInfo::fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) {
    visitMembers(*this, MemberReader{composite, cache});
}

}  // namespace keldra
