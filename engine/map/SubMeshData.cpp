#include "engine/map/SubMeshData.h"

#include "engine/serialization/CompositeMembers.h"

namespace keldra {

template <>
std::atomic<std::int32_t> Indexable<SubMeshData>::_counter{0};

namespace {

template <typename Record, typename Visitor>
void visitSubMeshDataMembers(Record& subMesh, const Visitor& visit) {
    visit("faceIndices", subMesh.faceIndices);
    visit("indivTexCoords", subMesh.indivTexCoords);
    visit("textureId", subMesh.textureId);
}

}  // namespace

void SubMeshData::toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const {
    visitSubMeshDataMembers(*this, MemberWriter{composite, cache});
}

void SubMeshData::fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) {
    visitSubMeshDataMembers(*this, MemberReader{composite, cache});
}

}  // namespace keldra
