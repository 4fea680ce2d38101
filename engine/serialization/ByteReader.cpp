#include "engine/serialization/ByteReader.h"

#include <cstring>

namespace {

std::uint64_t decodeLittleEndian(const unsigned char* bytes, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = width; i-- > 0;) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

bool fits(std::size_t size, std::size_t offset, std::size_t width) {
    return offset <= size && width <= size - offset;
}

}  // namespace

const unsigned char* ByteReader::take(std::size_t count) {
    if (_failed || count > _size - _position) {
        _failed = true;
        return nullptr;
    }
    const unsigned char* start = _data + _position;
    _position += count;
    return start;
}

std::uint64_t ByteReader::readUnsigned(std::size_t width) {
    const unsigned char* bytes = take(width);
    return bytes ? decodeLittleEndian(bytes, width) : 0;
}

std::uint8_t ByteReader::readU8() {
    return static_cast<std::uint8_t>(readUnsigned(1));
}

std::uint16_t ByteReader::readU16() {
    return static_cast<std::uint16_t>(readUnsigned(2));
}

std::uint32_t ByteReader::readU32() {
    return static_cast<std::uint32_t>(readUnsigned(4));
}

std::int32_t ByteReader::readI32() {
    const std::uint32_t bits = readU32();
    std::int32_t value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

float ByteReader::readF32() {
    const std::uint32_t bits = readU32();
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

double ByteReader::readF64() {
    const std::uint64_t bits = readUnsigned(8);
    double value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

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
