#pragma once

#include <cstdint>

namespace cmp {

// The two sums of a zero-mean correlation of a size x size template T with the image patch P
// of the same size, over the valid pixels:
//   products = sum (T - templateMean) (P - patchMean),   patchSquares = sum (P - patchMean)^2,
// where patchMean is the integer quotient of the valid pixels' sum by their number (0 when no
// pixel is valid). A pixel is valid when `mask` is null or its mask byte is exactly 1. T and
// the mask are packed size x size bytes, row by row; P's rows are `stride` bytes apart. Sums are
// exact (64-bit) for every size; a size below 1 gives zeros. Nothing is allocated.
struct PatchCorrelationSums {
    std::int64_t products = 0;
    std::int64_t patchSquares = 0;
};

// Size 8 with a template mean of 0 to 255 runs on this machine's vector unit (16-bit lanes,
// 32-bit products); every other call is the scalar definition below, whose results it gives bit
// for bit.
PatchCorrelationSums patch_correlation(const unsigned char* templ, int templateMean, const unsigned char* patch,
                                       int stride, int size, const unsigned char* mask);

namespace reference {
PatchCorrelationSums patch_correlation(const unsigned char* templ, int templateMean, const unsigned char* patch,
                                       int stride, int size, const unsigned char* mask);
}  // namespace reference

}  // namespace cmp
