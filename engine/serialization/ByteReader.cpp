/*
 * Absolute-offset reads that check bounds before decoding and never move a reader's cursor or fail
 * it.
 */
#include "engine/serialization/ByteReader.h"

#include <cstring>

namespace {

// Subtracting instead of adding avoids overflow: size 10, offset 9, width 2 gives 2 <= 1, false.
bool fits(std::size_t size, std::size_t offset, std::size_t width) {
    return offset <= size && width <= size - offset;
}

}  // namespace

bool ByteReader::peekU16(const unsigned char* data, std::size_t size, std::size_t offset, std::uint16_t& value) {
    if (!fits(size, offset, 2)) {
        return false;
    }
    value = static_cast<std::uint16_t>(decodeLittleEndian(data + offset, 2));
    return true;
}

bool ByteReader::peekU32(const unsigned char* data, std::size_t size, std::size_t offset, std::uint32_t& value) {
    if (!fits(size, offset, 4)) {
        return false;
    }
    value = static_cast<std::uint32_t>(decodeLittleEndian(data + offset, 4));
    return true;
}
