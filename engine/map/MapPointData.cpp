#include "engine/map/MapPointData.h"

#include "engine/serialization/CompositeMembers.h"
#include "engine/serialization/GeometryConverters.h"

namespace keldra {

namespace {

template <typename Record, typename Visitor>
void visitMapPointDataMembers(Record& data, const Visitor& visit) {
    visit("bad", data.bad);
    visit("isFixed", data.isFixed);
    visit("isInitialized", data.isInitialized);
    visit("worldPos", data.worldPos);
    visit("response", data.response);
    visit("sourceLevel", data.sourceLevel);
    visit("normal", data.normal);
    visit("color", data.color);
    visit("scale", data.scale);
    visit("maxParallax", data.maxParallax);
    visit("descriptor", data.descriptor);
    visit("orientation", data.orientation);
}

}  // namespace

MapPointData::MapPointData() : worldPos(TooN::Zeros), normal(TooN::Zeros), color(TooN::Zeros) {}

void MapPointData::toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const {
    visitMapPointDataMembers(*this, MemberWriter{composite, cache});
}

void MapPointData::fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) {
    visitMapPointDataMembers(*this, FloatOrDoubleMemberReader{composite, cache});
}

}  // namespace keldra
