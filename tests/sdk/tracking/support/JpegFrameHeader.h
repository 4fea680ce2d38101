#pragma once

#include <cstddef>
#include <string>

namespace ovrix::universal_sdk::test {

// What the frame header of a JPEG says; all 0 when it has none.
struct JpegFrameHeader {
    int width = 0;
    int height = 0;
    int components = 0;
};

// Walks the JPEG's marker segments to its (baseline, extended or progressive) frame header.
inline JpegFrameHeader jpegFrameHeaderOf(const std::string& jpeg) {
    auto byte = [&](size_t at) { return static_cast<int>(static_cast<unsigned char>(jpeg[at])); };
    if (jpeg.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) {
        return {};
    }
    size_t at = 2;
    while (at + 4 <= jpeg.size() && byte(at) == 0xFF) {
        const int marker = byte(at + 1);
        const size_t length = static_cast<size_t>(byte(at + 2) << 8 | byte(at + 3));
        if (marker >= 0xC0 && marker <= 0xC2) {
            if (at + 10 > jpeg.size()) {
                return {};
            }
            return {byte(at + 7) << 8 | byte(at + 8), byte(at + 5) << 8 | byte(at + 6), byte(at + 9)};
        }
        at += 2 + length;
    }
    return {};
}

}  // namespace ovrix::universal_sdk::test
