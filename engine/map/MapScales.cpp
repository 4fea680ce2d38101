#include "engine/map/MapScales.h"

#include "engine/serialization/CompositeMembers.h"

namespace keldra {

namespace {

template <typename Record, typename Visitor>
void visitMapScalesMembers(Record& scales, const Visitor& visit) {
    visit("xMin", scales.xMin);
    visit("xMax", scales.xMax);
    visit("yMin", scales.yMin);
    visit("yMax", scales.yMax);
    visit("zMin", scales.zMin);
    visit("zMax", scales.zMax);
    visit("xAvg", scales.xAvg);
    visit("xSigma", scales.xSigma);
    visit("yAvg", scales.yAvg);
    visit("ySigma", scales.ySigma);
    visit("zAvg", scales.zAvg);
    visit("zSigma", scales.zSigma);
    visit("medianDepth", scales.medianDepth);
}

}  // namespace

void MapScales::toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const {
    visitMapScalesMembers(*this, MemberWriter{composite, cache});
}

void MapScales::fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) {
    visitMapScalesMembers(*this, MemberReader{composite, cache});
}

}  // namespace keldra
