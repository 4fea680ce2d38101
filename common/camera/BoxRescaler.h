#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ovrix::common_code {

// Box-filter rescaling of 8-bit images of one or three interleaved channels that gives, byte for
// byte, the image library's box-filter rescale: the same weights per output pixel, the same
// order of the two passes, the same double-precision sums rounded to bytes after each pass. The
// camera-frame JPEG converter uses it in place of the library's rescale, which builds its weight
// tables and a new image on every call; this keeps its tables and intermediate rows, so
// rescaling frames of one size again allocates nothing.
class BoxRescaler {
public:
    // `src`: srcWidth x srcHeight pixels of `channels` bytes (1 or 3), top row first, rows
    // `srcStride` bytes apart. `dst`: dstWidth x dstHeight pixels, top row first, rows
    // dstWidth * channels bytes apart. All sizes must be positive.
    void rescale(const uint8_t* src, int srcWidth, int srcHeight, std::size_t srcStride, int channels, uint8_t* dst,
                 int dstWidth, int dstHeight);

private:
    // The source pixels and weights of every output index along one direction, indices counted
    // as the library counts them (rows from the bottom).
    struct Axis {
        int source = 0;
        int target = 0;
        std::vector<int> first;        // first source index read by each output index
        std::vector<int> count;        // how many source indices it reads
        std::vector<int> offset;       // where its weights start in `weights`
        std::vector<double> weights;
        // When every weight is a multiple of 2^-16, the double sums are exact and the output is
        // (sum of fixedWeights * pixel + 2^15) >> 16 in integers.
        bool fixed = false;
        std::vector<uint32_t> fixedWeights;
        // k when output index u reads source indices k u ... k u + k - 1 with the same weights
        // for every u (whole-number reductions), else 0.
        int regular = 0;

        void build(int targetSize, int sourceSize);
    };

    void horizontal(const uint8_t* src, int rows, std::size_t srcStride, int channels, uint8_t* dst);
    void vertical(const uint8_t* src, int width, std::size_t srcStride, int channels, uint8_t* dst);

    Axis _horizontal;
    Axis _vertical;
    std::vector<uint8_t> _intermediate;
    std::vector<uint32_t> _fixedSums;
    std::vector<double> _sums;
};

}  // namespace ovrix::common_code
