#include "engine/serialization/Serializable.h"

#include "engine/serialization/SerializerCache.h"
#include "engine/serialization/Variant.h"

Serializable::~Serializable() = default;

void Serializable::toEmptyTemplate(std::map<std::string, Variant>& composite) const {
    SerializerCache cache;
    cache.disable();
    toCompositeData(composite, cache);
}

void Serializable::toPreloadTemplate(std::map<std::string, Variant>& composite) const {
    SerializerCache cache;
    cache.disable();
    toCompositeData(composite, cache);
}
