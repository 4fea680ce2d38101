/*
 * Boxes the bytes of a value together with its type encoding. sizeOfEncoding parses the encoding
 * recursively. Scalars have fixed layouts, and a pointer is pointer-sized whatever it points to. A
 * structure lays out its members with C alignment and pads its total to its largest member
 * alignment. An encoding that cannot be sized raises NSInvalidArgumentException; this covers a
 * memberless structure, trailing text and nesting deeper than 32. valueWithBytes copies exactly
 * the computed number of bytes.
 */
#include "platform/compat/foundation/NSValue.h"

#include "platform/compat/foundation/NSException.h"

#include <algorithm>
#include <cstring>

namespace {

struct Layout {
    std::size_t size = 0;
    std::size_t alignment = 1;
};

[[noreturn]] void refuse(const char* type) {
    NSException::raise(NSInvalidArgumentException,
                       std::string("NSValue: cannot size the type encoding \"") + (type ? type : "(null)") + "\"");
}

std::size_t roundUp(std::size_t size, std::size_t alignment) {
    // Rounds up to a multiple of `alignment`, which is always at least 1 here: roundUp(5, 4) = 8
    // and roundUp(8, 4) = 8.
    return (size + alignment - 1) / alignment * alignment;
}

bool scalar(char code, Layout& layout) {
    switch (code) {
    case 'c': case 'C': case 'B':
        layout = {1, 1};
        return true;
    case 's': case 'S':
        layout = {sizeof(short), alignof(short)};
        return true;
    case 'i': case 'I':
        layout = {sizeof(int), alignof(int)};
        return true;
    case 'l': case 'L':
        // Encoded as 32 bits on the device whatever the word size.
        layout = {4, 4};
        return true;
    case 'q': case 'Q':
        layout = {sizeof(long long), alignof(long long)};
        return true;
    case 'f':
        layout = {sizeof(float), alignof(float)};
        return true;
    case 'd':
        layout = {sizeof(double), alignof(double)};
        return true;
    case '*':
        layout = {sizeof(void*), alignof(void*)};
        return true;
    default:
        return false;
    }
}

// Reads one type at `at`, moving past it.
Layout parse(const char*& at, const char* whole, int depth);

Layout parseStructure(const char*& at, const char* whole, int depth) {
    ++at;  // '{'
    // The structure's name, up to "=" or "}", is only skipped.
    while (*at != '=' && *at != '}') {
        if (*at == '\0') {
            refuse(whole);
        }
        ++at;
    }
    Layout structure;
    if (*at == '=') {
        ++at;
        while (*at != '}') {
            if (*at == '\0') {
                refuse(whole);
            }
            const Layout member = parse(at, whole, depth + 1);
            // Each member starts at the next multiple of its own alignment. In "{x=ci}" with a
            // 4-byte int, 'c' ends at 1 and 'i' is placed at 4, giving a size of 8.
            structure.size = roundUp(structure.size, member.alignment) + member.size;
            structure.alignment = std::max(structure.alignment, member.alignment);
        }
    }
    ++at;  // '}'
    // A structure without members, "{x}" or "{x=}", has no size to give.
    if (structure.size == 0) {
        refuse(whole);
    }
    // This adds trailing padding: "{x=ic}" with a 4-byte int has 5 bytes of members, padded to 8.
    structure.size = roundUp(structure.size, structure.alignment);
    return structure;
}

Layout parse(const char*& at, const char* whole, int depth) {
    // Deep nesting is a malformed encoding, not a value.
    if (depth > 32) {
        refuse(whole);
    }
    if (*at == '{') {
        return parseStructure(at, whole, depth);
    }
    if (*at == '^') {
        // A pointer to any type: skip the pointee's encoding.
        ++at;
        if (*at == '\0') {
            refuse(whole);
        }
        // The pointee is parsed only to move `at` past it, so "^{x=i}" is pointer-sized.
        parse(at, whole, depth + 1);
        return {sizeof(void*), alignof(void*)};
    }
    Layout layout;
    if (!scalar(*at, layout)) {
        refuse(whole);
    }
    ++at;
    return layout;
}

}  // namespace

std::size_t NSValue::sizeOfEncoding(const char* type) {
    if (type == nullptr || *type == '\0') {
        refuse(type);
    }
    const char* at = type;
    const Layout layout = parse(at, type, 0);
    // Text left over after one complete type, as in "ii", means the encoding is not a single type.
    if (*at != '\0') {
        refuse(type);
    }
    return layout.size;
}

NSValue NSValue::valueWithBytes(const void* value, const char* type) {
    const std::size_t size = sizeOfEncoding(type);
    if (value == nullptr) {
        NSException::raise(NSInvalidArgumentException, "NSValue: nil value bytes");
    }
    NSValue boxed;
    boxed._type = type;
    const auto* bytes = static_cast<const unsigned char*>(value);
    boxed._bytes.assign(bytes, bytes + size);
    return boxed;
}

void NSValue::getValue(void* value) const {
    // Copies every stored byte, so the destination must hold at least sizeOfEncoding bytes. A null
    // destination does nothing.
    if (value != nullptr && !_bytes.empty()) {
        std::memcpy(value, _bytes.data(), _bytes.size());
    }
}

void NSValue::getValue(void* value, std::size_t size) const {
    // This form raises unless `size` equals the stored byte count exactly.
    if (size != _bytes.size()) {
        NSException::raise(NSInvalidArgumentException, "NSValue: getValue:size: with a size of " +
                                                           std::to_string(size) + " for a value of " +
                                                           std::to_string(_bytes.size()) + " bytes");
    }
    getValue(value);
}
