#include "engine/foundation/Serializable.h"

#include "engine/foundation/SerializerCache.h"
#include "engine/foundation/Variant.h"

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
