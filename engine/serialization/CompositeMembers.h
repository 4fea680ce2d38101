#pragma once

#include "engine/serialization/MemberEncoder.h"
#include "engine/serialization/Variant.h"

#include <map>
#include <string>

// Member access of a record's composite, shared by the statistics records' toCompositeData and
// fromCompositeData. Reading goes through takeMember (Variant.h): an absent member leaves the
// field as it was, a member of the wrong kind reads as that kind's zero value (a nested
// record stays unchanged), and every member read is removed from the composite.
namespace keldra {

// Writes `value` under `key`, inserting the key or replacing what it held.
template <typename T>
void putMember(std::map<std::string, Variant>& composite, const std::string& key, const T& value,
               SerializerCache& cache) {
    Variant::Convert<T>::VfromT(value, composite[key], cache);
}

// For records that read back every member they write: one list of (key, member) visits serves
// both directions, e.g. visitMembers(*this, MemberWriter{composite, cache}).
struct MemberWriter {
    std::map<std::string, Variant>& composite;
    SerializerCache& cache;

    template <typename T>
    void operator()(const char* key, const T& field) const {
        putMember(composite, key, field, cache);
    }
};

// The same visits for a record's direct form (Serializable::writeMembers): each member put
// straight into the stream. They must come in key order, the order a composite is written in.
struct MemberPutter {
    MemberEncoder& out;

    template <typename T>
    void operator()(const char* key, const T& field) const {
        out.put(key, field);
    }
};

struct MemberReader {
    std::map<std::string, Variant>& composite;
    SerializerCache& cache;

    template <typename T>
    void operator()(const char* key, T& field) const {
        ::takeMember(composite, key, field, cache);
    }
};

}  // namespace keldra
