/*
 * Copies the caller's bytes into an owned string; a zero length skips the copy, so a null pointer
 * is never read.
 */
#include "platform/compat/foundation/NSData.h"

NSData NSData::dataWithBytes(const void* bytes, NSUInteger length) {
    NSData data;
    if (length > 0) {
        data._bytes.assign(static_cast<const char*>(bytes), length);
    }
    return data;
}
