/*
 * Builds byte strings by hand for stream fixtures. Each writer appends to one shared vector and
 * returns the builder, so calls chain in the order the bytes must appear, with multi-byte values
 * least significant byte first. forEachByteFlip makes randomly damaged copies of such strings.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace keldra::test {

// Little-endian bytes assembled by hand for stream fixtures.
class ByteBuilder {
public:
    ByteBuilder& u8(std::uint8_t value) {
        _bytes.push_back(value);
        return *this;
    }
    ByteBuilder& u16(std::uint16_t value) { return unsignedValue(value, 2); }
    ByteBuilder& u32(std::uint32_t value) { return unsignedValue(value, 4); }
    // The signed value's bits are copied unchanged, so -1 becomes ff ff ff ff.
    ByteBuilder& i32(std::int32_t value) {
        std::uint32_t bits;
        std::memcpy(&bits, &value, 4);
        return u32(bits);
    }
    ByteBuilder& f64(double value) {
        std::uint64_t bits;
        std::memcpy(&bits, &value, 8);
        return unsignedValue(bits, 8);
    }
    ByteBuilder& text(const std::string& value) {
        _bytes.insert(_bytes.end(), value.begin(), value.end());
        return *this;
    }
    ByteBuilder& bytes(const std::vector<unsigned char>& value) {
        _bytes.insert(_bytes.end(), value.begin(), value.end());
        return *this;
    }
    // One dictionary entry: length, type letter, name, version.
    ByteBuilder& entry(const std::string& name, char type, std::uint8_t version = 3) {
        // The length byte comes before the type letter, so entry("ab", 'i') gives 02 69 61 62 03.
        return u8(static_cast<std::uint8_t>(name.size())).u8(static_cast<std::uint8_t>(type)).text(name).u8(version);
    }

    const std::vector<unsigned char>& data() const { return _bytes; }
    std::string str() const { return std::string(_bytes.begin(), _bytes.end()); }
    std::size_t size() const { return _bytes.size(); }

private:
    // Takes the lowest `width` bytes, lowest first, by shifting 8*i bits, so u16(0x0102) pushes 02
    // then 01.
    ByteBuilder& unsignedValue(std::uint64_t value, int width) {
        for (int i = 0; i < width; ++i) {
            _bytes.push_back(static_cast<unsigned char>((value >> (8 * i)) & 0xff));
        }
        return *this;
    }

    std::vector<unsigned char> _bytes;
};

// Calls `check` with `count` copies of `bytes`, each with one byte XOR-ed by a random non-zero
// mask at a random position, drawn from `seed`.
inline void forEachByteFlip(const std::string& bytes, unsigned seed, int count,
                            const std::function<void(const std::string& damaged, std::size_t at)>& check) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::size_t> position(0, bytes.size() - 1);
    // The mask starts at 1, so every copy differs from the input at `at`.
    std::uniform_int_distribution<int> mask(1, 255);
    for (int flip = 0; flip < count; ++flip) {
        // Each copy starts from the untouched input, so it holds exactly one damaged byte.
        std::string damaged = bytes;
        const std::size_t at = position(random);
        damaged[at] = static_cast<char>(damaged[at] ^ mask(random));
        check(damaged, at);
    }
}

}  // namespace keldra::test
