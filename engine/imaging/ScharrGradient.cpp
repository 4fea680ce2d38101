/*
 * Computes unscaled Scharr x and y derivatives over a square region of an 8-bit frame into two
 * short layers. Both entry points first call regionFits, which checks that the region and its
 * one-pixel margin lie inside gx and that gy is at least as large. They then evaluate ScharrAt at
 * each position: one goes row by row, the other in 4 x 4 blocks over the region rounded up.
 */
#include "engine/imaging/ScharrGradient.h"

#include <cstddef>

namespace keldra {

namespace {

// Whether a region of `extent` x `extent` pixels at (x, y), with a one-pixel margin, can be
// read from the frame and written into both layers.
bool regionFits(const Layer<short>& gx, const Layer<short>& gy, const unsigned char* source, int x, int y,
                long long extent) {
    if (source == nullptr || gx.data == nullptr || gy.data == nullptr || extent < 1) {
        return false;
    }
    // gy is written with gx's width as its stride, so it must be at least as large as gx.
    if (gy.width < gx.width || gy.height < gx.height) {
        return false;
    }
    // The margin keeps c - 1, c + 1, r - 1 and r + 1 inside the frame. Example: width 10 and
    // extent 8 allow only x = 1.
    return x >= 1 && y >= 1 && x + extent + 1 <= gx.width && y + extent + 1 <= gx.height;
}

struct ScharrAt {
    const unsigned char* source;
    std::ptrdiff_t stride;

    int s(int c, int r) const { return source[r * stride + c]; }
    short dx(int c, int r) const {
        // Each derivative lies within +-16 * 255 = +-4080, so it always fits a short.
        return static_cast<short>(3 * s(c + 1, r - 1) + 10 * s(c + 1, r) + 3 * s(c + 1, r + 1) -
                                  3 * s(c - 1, r - 1) - 10 * s(c - 1, r) - 3 * s(c - 1, r + 1));
    }
    short dy(int c, int r) const {
        return static_cast<short>(3 * s(c - 1, r + 1) + 10 * s(c, r + 1) + 3 * s(c + 1, r + 1) -
                                  3 * s(c - 1, r - 1) - 10 * s(c, r - 1) - 3 * s(c + 1, r - 1));
    }
};

}  // namespace

void ir_calculateSharrGradientForFrame(Layer<short>& gx, Layer<short>& gy, const unsigned char* source, int x, int y,
                                       int size) {
    if (!regionFits(gx, gy, source, x, y, size)) {
        return;
    }
    const ScharrAt at{source, gx.width};
    for (int r = y; r < y + size; ++r) {
        short* outX = gx.data + static_cast<std::ptrdiff_t>(r) * gx.width;
        short* outY = gy.data + static_cast<std::ptrdiff_t>(r) * gx.width;
        for (int c = x; c < x + size; ++c) {
            outX[c] = at.dx(c, r);
            outY[c] = at.dy(c, r);
        }
    }
}

void ir_calculateSharrGradientForFrameOpt(Layer<short>& gx, Layer<short>& gy, const unsigned char* source, int x,
                                          int y, int size) {
    if (size < 1) {
        return;
    }
    // Example: size 5 rounds up to 8, so a full 8 x 8 region is checked and written, beyond the 5
    // x 5 asked for.
    const long long rounded = (static_cast<long long>(size) + 3) / 4 * 4;
    if (!regionFits(gx, gy, source, x, y, rounded)) {
        return;
    }
    const ScharrAt at{source, gx.width};
    const int end = static_cast<int>(rounded);
    // Every 4 x 4 block lies inside the rounded region, so it fits the margin already checked.
    for (int blockRow = 0; blockRow < end; blockRow += 4) {
        for (int blockColumn = 0; blockColumn < end; blockColumn += 4) {
            for (int i = 0; i < 4; ++i) {
                const int r = y + blockRow + i;
                short* outX = gx.data + static_cast<std::ptrdiff_t>(r) * gx.width + x + blockColumn;
                short* outY = gy.data + static_cast<std::ptrdiff_t>(r) * gx.width + x + blockColumn;
                for (int j = 0; j < 4; ++j) {
                    outX[j] = at.dx(x + blockColumn + j, r);
                    outY[j] = at.dy(x + blockColumn + j, r);
                }
            }
        }
    }
}

}  // namespace keldra
