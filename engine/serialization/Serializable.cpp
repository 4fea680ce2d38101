/*
 * Supplies the record base's defaults. Both read templates run toCompositeData under a fresh cache
 * switched to transient. writeMembers builds the composite in the encoder's cache and then encodes
 * it member by member.
 */
#include "engine/serialization/Serializable.h"

#include "engine/serialization/MemberEncoder.h"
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

void Serializable::writeMembers(MemberEncoder& out) const {
    std::map<std::string, Variant> composite;
    toCompositeData(composite, out.cache());
    // std::map iterates in key order, which gives the member order that writeMembers promises.
    for (const auto& [key, value] : composite) {
        out.putTree(key, value);
    }
}
