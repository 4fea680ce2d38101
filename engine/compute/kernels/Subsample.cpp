#include "engine/compute/kernels/Subsample.h"

#include <cstdint>

namespace cmp {

namespace {

// Mean of two, rounding half up.
inline uint32_t avg(uint32_t p, uint32_t q) {
    return (p + q + 1) >> 1;
}

// One 2x2 block: the vertical pairs first, then their means.
inline uint32_t halfBlock(const unsigned char* top, const unsigned char* bottom, int x) {
    return avg(avg(top[x], bottom[x]), avg(top[x + 1], bottom[x + 1]));
}

// Contributions of one input row to an output pixel of the 3/4 and 3/8 kernels. A and B are
// the outer column values (weights 1707 and 341 out of 2048), M the sum of two middle pixels.
constexpr uint32_t kNear = 1707;
constexpr uint32_t kFar = 341;

inline uint32_t nearOuter(uint32_t v) {
    return ((v >> 4) * kNear) >> 16;
}
inline uint32_t farOuter(uint32_t v) {
    return ((v >> 4) * kFar) >> 16;
}
inline uint32_t halfOuter(uint32_t v) {
    return v >> 10;
}
inline uint32_t nearMiddle(uint32_t v) {
    return (v * (64 * kNear)) >> 16;
}
inline uint32_t farMiddle(uint32_t v) {
    return (v * (64 * kFar)) >> 16;
}

inline unsigned char combine(uint32_t first, uint32_t second) {
    return static_cast<unsigned char>((first + second + 2) >> 2);
}

// Horizontal values of one input row for one 3-wide output block.
struct RowValues {
    uint32_t a;
    uint32_t m;
    uint32_t b;
};

// Writes one 3x3 output block from the horizontal values of its rows: rows `r0n` (near) and
// `r0f` (far) make output row 0, `h1` and `h2` (halves) output row 1, `r2f` (far) and `r2n`
// (near) output row 2.
inline void writeThreeByThree(const RowValues& r0n, const RowValues& r0f, const RowValues& h1, const RowValues& h2,
                              const RowValues& r2f, const RowValues& r2n, unsigned char* out0, unsigned char* out1,
                              unsigned char* out2) {
    out0[0] = combine(nearOuter(r0n.a), farOuter(r0f.a));
    out0[1] = combine(nearMiddle(r0n.m), farMiddle(r0f.m));
    out0[2] = combine(nearOuter(r0n.b), farOuter(r0f.b));
    out1[0] = combine(halfOuter(h1.a), halfOuter(h2.a));
    out1[1] = combine(h1.m, h2.m);
    out1[2] = combine(halfOuter(h1.b), halfOuter(h2.b));
    out2[0] = combine(farOuter(r2f.a), nearOuter(r2n.a));
    out2[1] = combine(farMiddle(r2f.m), nearMiddle(r2n.m));
    out2[2] = combine(farOuter(r2f.b), nearOuter(r2n.b));
}

inline RowValues rowValues34(const unsigned char* p) {
    return {kNear * p[0] + kFar * p[1], uint32_t{p[1]} + p[2], kFar * p[2] + kNear * p[3]};
}

inline RowValues rowValues38(const unsigned char* p) {
    return {kFar * p[0] + kNear * p[1], uint32_t{p[3]} + p[4], kNear * p[6] + kFar * p[7]};
}

// Calls writeBlock(top-left input pixel, top-left output pixel, output row stride) for every
// whole `Block` x `Block` input block of a kernel that makes 3 x 3 outputs per block.
template <int Block, typename BlockWriter>
void threeByThreeBlocks(const unsigned char* src, unsigned char* dst, int width, int height, BlockWriter writeBlock) {
    const int blocksX = width / Block;
    const int blocksY = height / Block;
    const long outWidth = 3L * blocksX;
    for (int by = 0; by < blocksY; ++by) {
        const unsigned char* blockRow = src + static_cast<long>(Block * by) * width;
        unsigned char* outRow = dst + 3L * by * outWidth;
        for (int bx = 0; bx < blocksX; ++bx) {
            writeBlock(blockRow + Block * bx, outRow + 3 * bx, outWidth);
        }
    }
}

}  // namespace

void subsample_1_2(unsigned char* src, unsigned char* dst, int width, int height) {
    if (height < 2) {
        return;
    }
    const int outWidth = width / 2;
    const int outHeight = height / 2;
    for (int y = 0; y < outHeight; ++y) {
        const unsigned char* top = src + static_cast<long>(2 * y) * width;
        const unsigned char* bottom = top + width;
        unsigned char* out = dst + static_cast<long>(y) * outWidth;
        for (int x = 0; x < outWidth; ++x) {
            out[x] = static_cast<unsigned char>(halfBlock(top, bottom, 2 * x));
        }
    }
}

void subsample_1_4(unsigned char* src, unsigned char* dst, int width, int height) {
    if (height < 4 || width < 4) {
        return;
    }
    const int outWidth = width / 4;
    const int outHeight = height / 4;
    for (int y = 0; y < outHeight; ++y) {
        const unsigned char* r0 = src + static_cast<long>(4 * y) * width;
        const unsigned char* r1 = r0 + width;
        const unsigned char* r2 = r1 + width;
        const unsigned char* r3 = r2 + width;
        unsigned char* out = dst + static_cast<long>(y) * outWidth;
        for (int x = 0; x < outWidth; ++x) {
            const int c = 4 * x;
            const uint32_t topLeft = halfBlock(r0, r1, c);
            const uint32_t topRight = halfBlock(r0, r1, c + 2);
            const uint32_t bottomLeft = halfBlock(r2, r3, c);
            const uint32_t bottomRight = halfBlock(r2, r3, c + 2);
            out[x] = static_cast<unsigned char>(avg(avg(topLeft, bottomLeft), avg(topRight, bottomRight)));
        }
    }
}

void subsample_2_3(unsigned char* src, unsigned char* dst, int width, int height) {
    if (height < 3) {
        return;
    }
    const int blocksX = width / 3;
    const int blocksY = height / 3;
    const long outWidth = 2L * blocksX;
    // q(v) = v / 4 and t(v) = 3v / 4, both rounded down.
    auto q = [](uint32_t v) { return v >> 2; };
    auto t = [](uint32_t v) { return (3 * v) >> 2; };
    for (int by = 0; by < blocksY; ++by) {
        const unsigned char* r0 = src + static_cast<long>(3 * by) * width;
        const unsigned char* r1 = r0 + width;
        const unsigned char* r2 = r1 + width;
        unsigned char* out0 = dst + static_cast<long>(2 * by) * outWidth;
        unsigned char* out1 = out0 + outWidth;
        for (int bx = 0; bx < blocksX; ++bx) {
            const int c = 3 * bx;
            const uint32_t l0 = 3u * r0[c] + r0[c + 1];
            const uint32_t l1 = 3u * r1[c] + r1[c + 1];
            const uint32_t l2 = 3u * r2[c] + r2[c + 1];
            const uint32_t g0 = r0[c + 1] + 3u * r0[c + 2];
            const uint32_t g1 = r1[c + 1] + 3u * r1[c + 2];
            const uint32_t g2 = r2[c + 1] + 3u * r2[c + 2];
            out0[2 * bx] = static_cast<unsigned char>((t(l0) + q(l1) + 2) >> 2);
            out0[2 * bx + 1] = static_cast<unsigned char>((t(g0) + q(g1) + 2) >> 2);
            out1[2 * bx] = static_cast<unsigned char>((q(l1) + t(l2) + 2) >> 2);
            out1[2 * bx + 1] = static_cast<unsigned char>((q(g1) + t(g2) + 2) >> 2);
        }
    }
}

void subsample_3_4(unsigned char* src, unsigned char* dst, int width, int height) {
    if (height < 4) {
        return;
    }
    auto writeBlock = [width](const unsigned char* block, unsigned char* out, long outWidth) {
        const RowValues v0 = rowValues34(block);
        const RowValues v1 = rowValues34(block + width);
        const RowValues v2 = rowValues34(block + 2L * width);
        const RowValues v3 = rowValues34(block + 3L * width);
        writeThreeByThree(v0, v1, v1, v2, v2, v3, out, out + outWidth, out + 2 * outWidth);
    };
    threeByThreeBlocks<4>(src, dst, width, height, writeBlock);
}

void subsample_3_8(unsigned char* src, unsigned char* dst, int width, int height) {
    if (height < 8) {
        return;
    }
    auto writeBlock = [width](const unsigned char* block, unsigned char* out, long outWidth) {
        const RowValues v0 = rowValues38(block);
        const RowValues v1 = rowValues38(block + width);
        const RowValues v3 = rowValues38(block + 3L * width);
        const RowValues v4 = rowValues38(block + 4L * width);
        const RowValues v6 = rowValues38(block + 6L * width);
        const RowValues v7 = rowValues38(block + 7L * width);
        // Output row 0: row 1 near, row 0 far; row 2: row 6 near, row 7 far.
        writeThreeByThree(v1, v0, v3, v4, v7, v6, out, out + outWidth, out + 2 * outWidth);
    };
    threeByThreeBlocks<8>(src, dst, width, height, writeBlock);
}

}  // namespace cmp
