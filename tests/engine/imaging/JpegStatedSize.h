#pragma once

#include <cstddef>
#include <vector>

namespace keldra::test {

// Whether `marker` starts a frame header (SOF0 to SOF15 but for the table and extension
// markers among them).
inline bool isFrameHeader(unsigned char marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// The JPEG `jpeg` with its frame header (of any coding) stating width x height instead of its
// own size.
inline std::vector<unsigned char> withStatedSize(std::vector<unsigned char> jpeg, unsigned width, unsigned height) {
    for (std::size_t i = 0; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && isFrameHeader(jpeg[i + 1])) {
            jpeg[i + 5] = static_cast<unsigned char>(height >> 8);
            jpeg[i + 6] = static_cast<unsigned char>(height & 0xFF);
            jpeg[i + 7] = static_cast<unsigned char>(width >> 8);
            jpeg[i + 8] = static_cast<unsigned char>(width & 0xFF);
            break;
        }
    }
    return jpeg;
}

}  // namespace keldra::test
