#include "engine/map/Polygon.h"

#include "engine/serialization/CompositeMembers.h"

namespace keldra {

namespace {

template <typename Record, typename Visitor>
void visitPolygonMembers(Record& face, const Visitor& visit) {
    visit("vertexIndices", face.vertexIndices);
    visit("texCoordIndices", face.texCoordIndices);
    visit("subMeshIdx", face.subMeshIdx);
}

}  // namespace

Polygon::Polygon() : center(TooN::Zeros), normal(TooN::Zeros) {}

void Polygon::toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const {
    visitPolygonMembers(*this, MemberWriter{composite, cache});
}

void Polygon::fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) {
    visitPolygonMembers(*this, MemberReader{composite, cache});
}

}  // namespace keldra
