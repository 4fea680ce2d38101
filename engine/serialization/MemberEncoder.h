#pragma once

#include "engine/serialization/BinaryEncoder.h"
#include "engine/serialization/Variant.h"

#include <memory>
#include <string_view>

// Where a record's direct form (Serializable::writeMembers) writes its members: each member
// under its key, in key order, as the stream writes the record's composite. A binary stream
// writes them into the record's composite, an archive one entry per member.
class MemberEncoder {
public:
    virtual ~MemberEncoder();

    virtual SerializerCache& cache() = 0;

    // The member `key` with the bytes of `value`'s Variant form (straight, when its type has a
    // direct encoding).
    template <typename T>
    void put(std::string_view key, const T& value) {
        if constexpr (kDirectlyEncoded<T>) {
            if (BinaryEncoder* out = open(key, DirectEncoding<T>::type)) {
                DirectEncoding<T>::write(*out, value);
                close();
            }
        } else {
            Variant tree;
            Variant::Convert<T>::VfromT(value, tree, cache());
            putTree(key, tree);
        }
    }
    // A shared record by handle, as Variant::Convert<std::shared_ptr<T>> converts it.
    template <typename T>
    void putShared(std::string_view key, const std::shared_ptr<T>& object) {
        if (BinaryEncoder* out = open(key, Variant::Handle)) {
            out->writeShared(object);
            close();
        }
    }
    void putTree(std::string_view key, const Variant& value);
    // The member `key` of stored type `type`, its bytes written by `write(BinaryEncoder&)`.
    template <typename Write>
    void putWith(std::string_view key, Variant::Type type, Write&& write) {
        if (BinaryEncoder* out = open(key, type)) {
            write(*out);
            close();
        }
    }

protected:
    // The encoder the member's value goes to, null when it goes nowhere (the stream failed);
    // close() follows a non-null open().
    virtual BinaryEncoder* open(std::string_view key, Variant::Type type) = 0;
    virtual void close() = 0;
};
