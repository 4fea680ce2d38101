#pragma once

#include "engine/foundation/Variant.h"

#include <map>
#include <string>

// Member access of a record's composite, shared by the records' toCompositeData and
// fromCompositeData.
namespace keldra {

// Writes `value` under `key`, inserting the key or replacing what it held.
template <typename T>
void putMember(std::map<std::string, Variant>& composite, const std::string& key, const T& value,
               SerializerCache& cache) {
    Variant::Convert<T>::VfromT(value, composite[key], cache);
}

// When `key` is present, reads it into `field` and removes it, so what a record leaves behind
// are the members it does not know. An absent key leaves `field` as it was; a value of the
// wrong kind reads as that kind's zero value (a nested record stays unchanged).
template <typename T>
void takeMember(std::map<std::string, Variant>& composite, const std::string& key, T& field,
                SerializerCache& cache) {
    const auto member = composite.find(key);
    if (member == composite.end()) {
        return;
    }
    Variant::Convert<T>::TfromV(member->second, field, cache);
    composite.erase(member);
}

// For records that read back every member they write: one list of (key, member) visits serves
// both directions, e.g. visitMembers(*this, MemberWriter{composite, cache}).
struct MemberWriter {
    std::map<std::string, Variant>& composite;
    SerializerCache& cache;

    template <typename T>
    void operator()(const std::string& key, const T& field) const {
        putMember(composite, key, field, cache);
    }
};

struct MemberReader {
    std::map<std::string, Variant>& composite;
    SerializerCache& cache;

    template <typename T>
    void operator()(const std::string& key, T& field) const {
        takeMember(composite, key, field, cache);
    }
};

}  // namespace keldra
