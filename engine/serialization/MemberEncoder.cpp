/*
 * Writes a whole Variant tree as one member, closing only after a successful open.
 */
#include "engine/serialization/MemberEncoder.h"

MemberEncoder::~MemberEncoder() = default;

void MemberEncoder::putTree(std::string_view key, const Variant& value) {
    if (BinaryEncoder* out = open(key, value.getType())) {
        out->writeTree(value);
        close();
    }
}
