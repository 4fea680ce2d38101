#pragma once

#include <cstddef>
#include <vector>

namespace keldra::test {

// The JPEG `jpeg` with its (baseline or progressive) frame header stating width x height
// instead of its own size.
inline std::vector<unsigned char> withStatedSize(std::vector<unsigned char> jpeg, unsigned width, unsigned height) {
    for (std::size_t i = 0; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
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
