#pragma once

#include <cstdint>
#include <cstring>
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
        return u8(static_cast<std::uint8_t>(name.size())).u8(static_cast<std::uint8_t>(type)).text(name).u8(version);
    }

    const std::vector<unsigned char>& data() const { return _bytes; }
    std::string str() const { return std::string(_bytes.begin(), _bytes.end()); }
    std::size_t size() const { return _bytes.size(); }

private:
    ByteBuilder& unsignedValue(std::uint64_t value, int width) {
        for (int i = 0; i < width; ++i) {
            _bytes.push_back(static_cast<unsigned char>((value >> (8 * i)) & 0xff));
        }
        return *this;
    }

    std::vector<unsigned char> _bytes;
};

}  // namespace keldra::test
