#pragma once

#include <cstddef>
#include <cstdint>

// A bounds-checked little-endian cursor over bytes it does not own. A read that would pass
// the end fetches nothing, yields zero and marks the reader failed; a failed reader stays
// failed and reads nothing more.
class ByteReader {
public:
    ByteReader() = default;
    ByteReader(const unsigned char* data, std::size_t size) : _data(data), _size(size) {}

    std::uint8_t readU8();
    std::uint16_t readU16();
    std::uint32_t readU32();
    std::int32_t readI32();
    float readF32();
    double readF64();
    // Points at `count` bytes inside the buffer and moves past them; null when they are not
    // all there.
    const unsigned char* take(std::size_t count);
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

private:
    std::uint64_t readUnsigned(std::size_t width);

    const unsigned char* _data = nullptr;
    std::size_t _size = 0;
    std::size_t _position = 0;
    bool _failed = false;
};
