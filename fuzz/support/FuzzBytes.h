#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace ovrix::fuzz {

// Takes a fuzz input apart: numbers from its front, the rest as data. Reads past the end give
// zeros, so every input, however short, makes a call.
class FuzzBytes {
public:
    FuzzBytes(const std::uint8_t* data, std::size_t size) : _data(data), _size(size) {}

    template <typename T>
    T take() {
        T value{};
        const std::size_t count = sizeof(T) < remaining() ? sizeof(T) : remaining();
        if (count > 0) {
            std::memcpy(&value, _data + _position, count);
        }
        _position += count;
        return value;
    }

    // A number in [low, high].
    std::int64_t takeInRange(std::int64_t low, std::int64_t high) {
        const auto span = static_cast<std::uint64_t>(high - low) + 1;
        return low + static_cast<std::int64_t>(take<std::uint32_t>() % span);
    }

    std::vector<std::uint8_t> takeBytes(std::size_t count) {
        const std::size_t n = count < remaining() ? count : remaining();
        std::vector<std::uint8_t> bytes(_data + _position, _data + _position + n);
        _position += n;
        return bytes;
    }

    // The text up to the next line feed (not included), or the rest.
    std::string takeLine() {
        std::size_t end = _position;
        while (end < _size && _data[end] != '\n') {
            ++end;
        }
        std::string line(reinterpret_cast<const char*>(_data + _position), end - _position);
        _position = end < _size ? end + 1 : end;
        return line;
    }

    std::vector<std::uint8_t> rest() { return takeBytes(remaining()); }
    // The rest as text, without a copy: large inputs stay within the replay's memory limit.
    std::string_view restAsText() {
        const std::string_view text(reinterpret_cast<const char*>(_data + _position), remaining());
        _position = _size;
        return text;
    }
    std::size_t remaining() const { return _size - _position; }

private:
    const std::uint8_t* _data;
    std::size_t _size;
    std::size_t _position = 0;
};

}  // namespace ovrix::fuzz
