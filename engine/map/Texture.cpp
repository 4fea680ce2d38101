#include "engine/map/Texture.h"

#include "engine/serialization/FloatVectorMemberWriter.h"
#include "engine/serialization/GeometryConverters.h"

namespace keldra {

namespace {

template <typename Record, typename Visitor>
void visitTextureMembers(Record& texture, const Visitor& visit) {
    visit("name", texture.name);
    visit("diffuseTexImage", texture.diffuseTexImage);
    visit("specularTexImage", texture.specularTexImage);
    visit("diffuseReflectivity", texture.diffuseReflectivity);
}

}  // namespace

Texture::Texture() : diffuseReflectivity(TooN::Zeros) {}

void Texture::toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const {
    visitTextureMembers(*this, FloatVectorMemberWriter{composite, cache});
}

void Texture::fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) {
    visitTextureMembers(*this, FloatOrDoubleMemberReader{composite, cache});
}

}  // namespace keldra
