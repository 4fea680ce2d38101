#include "engine/serialization/MemberEncoder.h"

MemberEncoder::~MemberEncoder() = default;

void MemberEncoder::putTree(const std::string& key, const Variant& value) {
    if (BinaryEncoder* out = open(key, value.getType())) {
        out->writeTree(value);
        close();
    }
}
