#include "engine/map/MeshScale.h"

#include "engine/serialization/CompositeMembers.h"
#include "engine/serialization/GeometryConverters.h"

namespace keldra {

namespace {

template <typename Record, typename Visitor>
void visitMeshScaleMembers(Record& scale, const Visitor& visit) {
    visit("xMin", scale.xMin);
    visit("xMax", scale.xMax);
    visit("yMin", scale.yMin);
    visit("yMax", scale.yMax);
    visit("zMin", scale.zMin);
    visit("zMax", scale.zMax);
    visit("maxCoordValue", scale.maxCoordValue);
    visit("bSphereCenter", scale.bSphereCenter);
    visit("bSphereRadius", scale.bSphereRadius);
}

}  // namespace

MeshScale::MeshScale() : bSphereCenter(TooN::Zeros) {}

void MeshScale::toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const {
    visitMeshScaleMembers(*this, MemberWriter{composite, cache});
}

void MeshScale::fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) {
    visitMeshScaleMembers(*this, MemberReader{composite, cache});
}

}  // namespace keldra
