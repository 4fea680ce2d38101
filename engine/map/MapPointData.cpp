#include "engine/map/MapPointData.h"

#include "engine/serialization/CompositeMembers.h"
#include "engine/serialization/GeometryConverters.h"

namespace keldra {

namespace {

// In key order, the order the record's members are written in.
template <typename Record, typename Visitor>
void visitMapPointDataMembers(Record& data, const Visitor& visit) {
    visit("bad", data.bad);
    visit("color", data.color);
    visit("descriptor", data.descriptor);
    visit("isFixed", data.isFixed);
    visit("isInitialized", data.isInitialized);
    visit("maxParallax", data.maxParallax);
    visit("normal", data.normal);
    visit("orientation", data.orientation);
    visit("response", data.response);
    visit("scale", data.scale);
    visit("sourceLevel", data.sourceLevel);
    visit("worldPos", data.worldPos);
}

}  // namespace

MapPointData::MapPointData() : worldPos(TooN::Zeros), normal(TooN::Zeros), color(TooN::Zeros) {}

void MapPointData::toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const {
    visitMapPointDataMembers(*this, MemberWriter{composite, cache});
}

void MapPointData::writeMembers(MemberEncoder& out) const {
    visitMapPointDataMembers(*this, MemberPutter{out});
}

void MapPointData::fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) {
    visitMapPointDataMembers(*this, FloatOrDoubleMemberReader{composite, cache});
}

}  // namespace keldra
