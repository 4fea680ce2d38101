#pragma once

// An immutable run of bytes, held by value.

#include "platform/compat/foundation/NSObjCRuntime.h"

#include <string>

class NSData {
public:
    // No bytes.
    NSData() = default;
    // A copy of `length` bytes at `bytes` (which may be null when `length` is 0).
    static NSData dataWithBytes(const void* bytes, NSUInteger length);

    // Null when the data is empty.
    const void* bytes() const { return _bytes.empty() ? nullptr : _bytes.data(); }
    NSUInteger length() const { return _bytes.size(); }

private:
    std::string _bytes;
};
