#pragma once

// A boxed C value of any type, held by value like NSNumber: the bytes of the value and its type
// encoding ("f" a float, "{OXPoint3D=fff}" a structure of three floats). The encoding decides
// how many bytes are kept; an encoding this class cannot size raises NSInvalidArgumentException
// rather than reading past the value.
//
// Encodings understood: c C s S i I l L q Q f d B (with natural alignment), ^ and * (a pointer),
// structures {name=...} of these, nested, padded to their widest member.

#include <cstddef>
#include <string>
#include <vector>

class NSValue {
public:
    NSValue() = default;

    // +valueWithBytes:objCType:
    static NSValue valueWithBytes(const void* value, const char* type);

    // The encoding given at creation ("" for an empty value).
    const char* objCType() const { return _type.c_str(); }
    // Copies the kept bytes to `value`, which must have room for them (as on the device).
    void getValue(void* value) const;
    // -getValue:size: copies at most `size` bytes; a size that differs from the value's raises
    // NSInvalidArgumentException, as on the device.
    void getValue(void* value, std::size_t size) const;
    std::size_t size() const { return _bytes.size(); }

    bool isEqualToValue(const NSValue& other) const { return _type == other._type && _bytes == other._bytes; }

    // The number of bytes a value of `type` takes; raises NSInvalidArgumentException for an
    // encoding that is empty, unknown or unterminated.
    static std::size_t sizeOfEncoding(const char* type);

private:
    std::string _type;
    std::vector<unsigned char> _bytes;
};
