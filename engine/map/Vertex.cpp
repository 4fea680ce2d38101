#include "engine/map/Vertex.h"

#include "engine/serialization/FloatVectorMemberWriter.h"
#include "engine/serialization/GeometryConverters.h"

namespace keldra {

Vertex::Vertex() : position(TooN::Zeros), normal(TooN::Zeros) {}

void Vertex::toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const {
    FloatVectorMemberWriter{composite, cache}("position", position);
}

void Vertex::fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) {
    FloatOrDoubleMemberReader{composite, cache}("position", position);
}

}  // namespace keldra
