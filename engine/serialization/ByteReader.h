#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// A bounds-checked little-endian cursor over bytes it does not own. A read that would pass
// the end fetches nothing, yields zero and marks the reader failed; a failed reader stays
// failed and reads nothing more.
class ByteReader {
public:
    ByteReader() = default;
    ByteReader(const unsigned char* data, std::size_t size) : _data(data), _size(size) {}

    std::uint8_t readU8() { return static_cast<std::uint8_t>(readUnsigned(1)); }
    std::uint16_t readU16() { return static_cast<std::uint16_t>(readUnsigned(2)); }
    std::uint32_t readU32() { return static_cast<std::uint32_t>(readUnsigned(4)); }
    std::int32_t readI32() { return bitsAs<std::int32_t>(readU32()); }
    float readF32() { return bitsAs<float>(readU32()); }
    double readF64() { return bitsAs<double>(readUnsigned(8)); }
    // Points at `count` bytes inside the buffer and moves past them; null when they are not
    // all there.
    const unsigned char* take(std::size_t count) {
        if (_failed || count > _size - _position) {
            _failed = true;
            return nullptr;
        }
        const unsigned char* start = _data + _position;
        _position += count;
        return start;
    }
    bool skip(std::size_t count) {
        take(count);
        return !_failed;
    }

    std::size_t position() const { return _position; }
    // Back to an earlier position; nothing for a failed reader or a position not yet reached.
    void rewind(std::size_t position) {
        if (!_failed && position <= _position) {
            _position = position;
        }
    }
    std::size_t remaining() const { return _failed ? 0 : _size - _position; }
    bool failed() const { return _failed; }
    void fail() { _failed = true; }

    // Reads at an absolute offset without moving the cursor or failing it: false when the
    // value is not inside the buffer.
    static bool peekU16(const unsigned char* data, std::size_t size, std::size_t offset, std::uint16_t& value);
    static bool peekU32(const unsigned char* data, std::size_t size, std::size_t offset, std::uint32_t& value);

    // The value of `width` (at most 8) little-endian bytes.
    static std::uint64_t decodeLittleEndian(const unsigned char* bytes, std::size_t width) {
        std::uint64_t value = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        std::memcpy(&value, bytes, width);
#else
        for (std::size_t i = width; i-- > 0;) {
            value = (value << 8) | bytes[i];
        }
#endif
        return value;
    }

private:
    std::uint64_t readUnsigned(std::size_t width) {
        const unsigned char* bytes = take(width);
        return bytes ? decodeLittleEndian(bytes, width) : 0;
    }
    template <typename T, typename Bits>
    static T bitsAs(Bits bits) {
        static_assert(sizeof(T) == sizeof(Bits));
        T value;
        std::memcpy(&value, &bits, sizeof(value));
        return value;
    }

    const unsigned char* _data = nullptr;
    std::size_t _size = 0;
    std::size_t _position = 0;
    bool _failed = false;
};
