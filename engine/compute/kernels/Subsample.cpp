#include "engine/compute/kernels/Subsample.h"

// Compiled once per instruction set (hwy/foreach_target.h includes this file again for each).
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/compute/kernels/Subsample.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>

HWY_BEFORE_NAMESPACE();
namespace cmp {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR

// Each vector step makes one output pixel per block of a run of blocks side by side; the blocks
// after the last whole step are left to the scalar definition. The 2/3, 3/4 and 3/8 kernels
// work in 16-bit lanes: every intermediate of their formulas fits (see the 3/4 notes below).

// 1/2: the vertical pairs' rounded means, then the rounded mean of the two columns.
void Subsample12(unsigned char* src, unsigned char* dst, int width, int height) {
    if (height < 2) {
        return;
    }
    const hn::ScalableTag<uint8_t> d8;
    const int step = static_cast<int>(hn::Lanes(d8));
    const int outWidth = width / 2;
    int done = 0;
    for (int y = 0; y < height / 2; ++y) {
        const unsigned char* top = src + static_cast<long>(2 * y) * width;
        const unsigned char* bottom = top + width;
        unsigned char* out = dst + static_cast<long>(y) * outWidth;
        int x = 0;
        for (; x + step <= outWidth; x += step) {
            hn::Vec<decltype(d8)> topEven, topOdd, bottomEven, bottomOdd;
            hn::LoadInterleaved2(d8, top + 2 * x, topEven, topOdd);
            hn::LoadInterleaved2(d8, bottom + 2 * x, bottomEven, bottomOdd);
            hn::StoreU(hn::AverageRound(hn::AverageRound(topEven, bottomEven), hn::AverageRound(topOdd, bottomOdd)),
                       d8, out + x);
        }
        done = x;
    }
    reference::subsample_1_2(src, dst, width, height, done);
}

// 1/4: the 1/2 formula on each 2x2 quarter, then once more on the four results.
void Subsample14(unsigned char* src, unsigned char* dst, int width, int height) {
    if (height < 4 || width < 4) {
        return;
    }
    const hn::ScalableTag<uint8_t> d8;
    using V = hn::Vec<decltype(d8)>;
    const int step = static_cast<int>(hn::Lanes(d8));
    const int outWidth = width / 4;
    int done = 0;
    for (int y = 0; y < height / 4; ++y) {
        const unsigned char* rows[4];
        rows[0] = src + static_cast<long>(4 * y) * width;
        for (int r = 1; r < 4; ++r) {
            rows[r] = rows[r - 1] + width;
        }
        unsigned char* out = dst + static_cast<long>(y) * outWidth;
        int x = 0;
        for (; x + step <= outWidth; x += step) {
            V p[4][4];  // p[row][column within the block]
            for (int r = 0; r < 4; ++r) {
                hn::LoadInterleaved4(d8, rows[r] + 4 * x, p[r][0], p[r][1], p[r][2], p[r][3]);
            }
            const auto half = [](V topLeft, V bottomLeft, V topRight, V bottomRight) {
                return hn::AverageRound(hn::AverageRound(topLeft, bottomLeft), hn::AverageRound(topRight, bottomRight));
            };
            const V a = half(p[0][0], p[1][0], p[0][1], p[1][1]);
            const V b = half(p[0][2], p[1][2], p[0][3], p[1][3]);
            const V c = half(p[2][0], p[3][0], p[2][1], p[3][1]);
            const V d = half(p[2][2], p[3][2], p[2][3], p[3][3]);
            hn::StoreU(half(a, c, b, d), d8, out + x);
        }
        done = x;
    }
    reference::subsample_1_4(src, dst, width, height, done);
}

// 2/3: L = 3 p0 + p1 and R = p1 + 3 p2 per row (at most 1020, times 3 at most 3060).
void Subsample23(unsigned char* src, unsigned char* dst, int width, int height) {
    if (height < 3) {
        return;
    }
    const hn::ScalableTag<int16_t> d16;
    const hn::Rebind<uint8_t, decltype(d16)> d8;
    using V = hn::Vec<decltype(d16)>;
    const int step = static_cast<int>(hn::Lanes(d16));
    const int blocksX = width / 3;
    const long outWidth = 2L * blocksX;
    const V three = hn::Set(d16, 3);
    const V two = hn::Set(d16, 2);
    const auto q = [](V v) { return hn::ShiftRight<2>(v); };
    const auto t = [three](V v) { return hn::ShiftRight<2>(hn::Mul(v, three)); };
    int done = 0;
    for (int by = 0; by < height / 3; ++by) {
        const unsigned char* r0 = src + static_cast<long>(3 * by) * width;
        unsigned char* out0 = dst + static_cast<long>(2 * by) * outWidth;
        unsigned char* out1 = out0 + outWidth;
        int bx = 0;
        for (; bx + step <= blocksX; bx += step) {
            V left[3], right[3];
            for (int r = 0; r < 3; ++r) {
                hn::Vec<decltype(d8)> p0, p1, p2;
                hn::LoadInterleaved3(d8, r0 + static_cast<long>(r) * width + 3 * bx, p0, p1, p2);
                const V w0 = hn::PromoteTo(d16, p0);
                const V w1 = hn::PromoteTo(d16, p1);
                const V w2 = hn::PromoteTo(d16, p2);
                left[r] = hn::Add(hn::Mul(w0, three), w1);
                right[r] = hn::Add(w1, hn::Mul(w2, three));
            }
            const auto finish = [&](V first, V second) {
                return hn::DemoteTo(d8, hn::ShiftRight<2>(hn::Add(hn::Add(first, second), two)));
            };
            hn::StoreInterleaved2(finish(t(left[0]), q(left[1])), finish(t(right[0]), q(right[1])), d8,
                                  out0 + 2 * bx);
            hn::StoreInterleaved2(finish(q(left[1]), t(left[2])), finish(q(right[1]), t(right[2])), d8,
                                  out1 + 2 * bx);
        }
        done = bx;
    }
    reference::subsample_2_3(src, dst, width, height, done);
}

// The 3/4 and 3/8 formulas in 16-bit lanes. With the outer value V = 1707 p + 341 p' (or the
// mirror), only V >> 4 is ever used (V >> 10 = (V >> 4) >> 6), and
//   V >> 4 = 106 p + 21 p' + ((11 p + 5 p') >> 4)      (1707 = 16 * 106 + 11, 341 = 16 * 21 + 5)
// stays below 32768. The near and far products shifted by 16 are high halves of 16-bit
// products; for the middle sum m (at most 510), (m * 109248) >> 16 = m + ((m * 43712) >> 16).
struct RowTerms {
    hn::Vec<hn::ScalableTag<int16_t>> a;  // left outer value >> 4
    hn::Vec<hn::ScalableTag<int16_t>> m;  // middle sum
    hn::Vec<hn::ScalableTag<int16_t>> b;  // right outer value >> 4
};

using V16 = hn::Vec<hn::ScalableTag<int16_t>>;

// (near * p + far * q) >> 4 for the weights 1707 (near) and 341 (far).
inline V16 outerShifted(V16 nearPixel, V16 farPixel) {
    const hn::ScalableTag<int16_t> d16;
    const V16 whole = hn::Add(hn::Mul(nearPixel, hn::Set(d16, 106)), hn::Mul(farPixel, hn::Set(d16, 21)));
    const V16 rest = hn::Add(hn::Mul(nearPixel, hn::Set(d16, 11)), hn::Mul(farPixel, hn::Set(d16, 5)));
    return hn::Add(whole, hn::ShiftRight<4>(rest));
}

inline V16 nearOuter(V16 shifted) {
    return hn::MulHigh(shifted, hn::Set(hn::ScalableTag<int16_t>(), 1707));
}
inline V16 farOuter(V16 shifted) {
    return hn::MulHigh(shifted, hn::Set(hn::ScalableTag<int16_t>(), 341));
}
inline V16 halfOuter(V16 shifted) {
    return hn::ShiftRight<6>(shifted);
}
inline V16 nearMiddle(V16 m) {
    const hn::ScalableTag<int16_t> d16;
    const hn::RebindToUnsigned<decltype(d16)> du16;
    return hn::Add(m, hn::BitCast(d16, hn::MulHigh(hn::BitCast(du16, m), hn::Set(du16, 43712))));
}
inline V16 farMiddle(V16 m) {
    return hn::MulHigh(m, hn::Set(hn::ScalableTag<int16_t>(), 21824));
}

// One row of 3x3 outputs: rows `n` (near) and `f` (far) make output rows 0 and 2, the halves
// `h1` and `h2` output row 1.
template <class D8>
void storeThree(D8 d8, V16 first0, V16 second0, V16 first1, V16 second1, V16 first2, V16 second2,
                unsigned char* out) {
    const hn::ScalableTag<int16_t> d16;
    const V16 two = hn::Set(d16, 2);
    const auto finish = [&](V16 first, V16 second) {
        return hn::DemoteTo(d8, hn::ShiftRight<2>(hn::Add(hn::Add(first, second), two)));
    };
    hn::StoreInterleaved3(finish(first0, second0), finish(first1, second1), finish(first2, second2), d8, out);
}

template <class D8>
void writeThreeRows(D8 d8, const RowTerms& r0n, const RowTerms& r0f, const RowTerms& h1, const RowTerms& h2,
                    const RowTerms& r2f, const RowTerms& r2n, unsigned char* out0, unsigned char* out1,
                    unsigned char* out2) {
    storeThree(d8, nearOuter(r0n.a), farOuter(r0f.a), nearMiddle(r0n.m), farMiddle(r0f.m), nearOuter(r0n.b),
               farOuter(r0f.b), out0);
    storeThree(d8, halfOuter(h1.a), halfOuter(h2.a), h1.m, h2.m, halfOuter(h1.b), halfOuter(h2.b), out1);
    storeThree(d8, farOuter(r2f.a), nearOuter(r2n.a), farMiddle(r2f.m), nearMiddle(r2n.m), farOuter(r2f.b),
               nearOuter(r2n.b), out2);
}

// 3/4: columns p0 p1 | p1 p2 | p2 p3 of each 4-wide block.
RowTerms rowTerms34(const unsigned char* row) {
    const hn::ScalableTag<int16_t> d16;
    const hn::Rebind<uint8_t, decltype(d16)> d8;
    hn::Vec<decltype(d8)> p0, p1, p2, p3;
    hn::LoadInterleaved4(d8, row, p0, p1, p2, p3);
    const V16 w0 = hn::PromoteTo(d16, p0);
    const V16 w1 = hn::PromoteTo(d16, p1);
    const V16 w2 = hn::PromoteTo(d16, p2);
    const V16 w3 = hn::PromoteTo(d16, p3);
    return {outerShifted(w0, w1), hn::Add(w1, w2), outerShifted(w3, w2)};
}

// 3/8: columns p0 p1 | p3 p4 | p6 p7 of each 8-wide block, read as four 16-bit pairs.
RowTerms rowTerms38(const unsigned char* row) {
    const hn::ScalableTag<int16_t> d16;
    const hn::RebindToUnsigned<decltype(d16)> du16;
    // The block's bytes as the 16-bit pairs (p0 p1), (p2 p3), (p4 p5), (p6 p7), low byte first
    // (every target here is little-endian). A row may start at an odd address, so the pairs are
    // loaded as bytes and sorted into q0..q3 by lane here: an interleaved load of 16-bit lanes
    // would read them through a misaligned pointer.
    const hn::Repartition<uint8_t, decltype(du16)> d8;
    const std::size_t bytes = hn::Lanes(d8);
    const auto v0 = hn::BitCast(du16, hn::LoadU(d8, row));
    const auto v1 = hn::BitCast(du16, hn::LoadU(d8, row + bytes));
    const auto v2 = hn::BitCast(du16, hn::LoadU(d8, row + 2 * bytes));
    const auto v3 = hn::BitCast(du16, hn::LoadU(d8, row + 3 * bytes));
    const auto even01 = hn::ConcatEven(du16, v1, v0);  // pairs 0 and 2 of each block
    const auto odd01 = hn::ConcatOdd(du16, v1, v0);    // pairs 1 and 3
    const auto even23 = hn::ConcatEven(du16, v3, v2);
    const auto odd23 = hn::ConcatOdd(du16, v3, v2);
    const auto q0 = hn::ConcatEven(du16, even23, even01);
    const auto q1 = hn::ConcatEven(du16, odd23, odd01);
    const auto q2 = hn::ConcatOdd(du16, even23, even01);
    const auto q3 = hn::ConcatOdd(du16, odd23, odd01);
    const auto low = [&](hn::Vec<decltype(du16)> q) { return hn::BitCast(d16, hn::And(q, hn::Set(du16, 0xFF))); };
    const auto high = [&](hn::Vec<decltype(du16)> q) { return hn::BitCast(d16, hn::ShiftRight<8>(q)); };
    return {outerShifted(high(q0), low(q0)), hn::Add(high(q1), low(q2)), outerShifted(low(q3), high(q3))};
}

template <int Block, class RowTermsOf>
int threeByThreeVectors(unsigned char* src, unsigned char* dst, int width, int height, RowTermsOf rowTermsOf,
                        const int (&rowsUsed)[6]) {
    const hn::ScalableTag<int16_t> d16;
    const hn::Rebind<uint8_t, decltype(d16)> d8;
    const int step = static_cast<int>(hn::Lanes(d16));
    const int blocksX = width / Block;
    const long outWidth = 3L * blocksX;
    int done = 0;
    for (int by = 0; by < height / Block; ++by) {
        const unsigned char* blockRow = src + static_cast<long>(Block * by) * width;
        unsigned char* out0 = dst + 3L * by * outWidth;
        int bx = 0;
        for (; bx + step <= blocksX; bx += step) {
            RowTerms terms[6];
            for (int i = 0; i < 6; ++i) {
                terms[i] = rowTermsOf(blockRow + static_cast<long>(rowsUsed[i]) * width + Block * bx);
            }
            writeThreeRows(d8, terms[0], terms[1], terms[2], terms[3], terms[4], terms[5], out0 + 3 * bx,
                           out0 + outWidth + 3 * bx, out0 + 2 * outWidth + 3 * bx);
        }
        done = bx;
    }
    return done;
}

void Subsample34(unsigned char* src, unsigned char* dst, int width, int height) {
    if (height < 4) {
        return;
    }
    // Near and far rows of output row 0, the halves of row 1, far and near of row 2.
    static constexpr int kRows[6] = {0, 1, 1, 2, 2, 3};
    const int done = threeByThreeVectors<4>(src, dst, width, height, rowTerms34, kRows);
    reference::subsample_3_4(src, dst, width, height, done);
}

void Subsample38(unsigned char* src, unsigned char* dst, int width, int height) {
    if (height < 8) {
        return;
    }
    static constexpr int kRows[6] = {1, 0, 3, 4, 7, 6};
    const int done = threeByThreeVectors<8>(src, dst, width, height, rowTerms38, kRows);
    reference::subsample_3_8(src, dst, width, height, done);
}

#else

void Subsample12(unsigned char* src, unsigned char* dst, int width, int height) {
    reference::subsample_1_2(src, dst, width, height);
}
void Subsample14(unsigned char* src, unsigned char* dst, int width, int height) {
    reference::subsample_1_4(src, dst, width, height);
}
void Subsample23(unsigned char* src, unsigned char* dst, int width, int height) {
    reference::subsample_2_3(src, dst, width, height);
}
void Subsample34(unsigned char* src, unsigned char* dst, int width, int height) {
    reference::subsample_3_4(src, dst, width, height);
}
void Subsample38(unsigned char* src, unsigned char* dst, int width, int height) {
    reference::subsample_3_8(src, dst, width, height);
}

#endif

}  // namespace HWY_NAMESPACE
}  // namespace cmp
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace cmp {

HWY_EXPORT(Subsample12);
HWY_EXPORT(Subsample14);
HWY_EXPORT(Subsample23);
HWY_EXPORT(Subsample34);
HWY_EXPORT(Subsample38);

void subsample_1_2(unsigned char* src, unsigned char* dst, int width, int height) {
    HWY_DYNAMIC_DISPATCH(Subsample12)(src, dst, width, height);
}
void subsample_1_4(unsigned char* src, unsigned char* dst, int width, int height) {
    HWY_DYNAMIC_DISPATCH(Subsample14)(src, dst, width, height);
}
void subsample_2_3(unsigned char* src, unsigned char* dst, int width, int height) {
    HWY_DYNAMIC_DISPATCH(Subsample23)(src, dst, width, height);
}
void subsample_3_4(unsigned char* src, unsigned char* dst, int width, int height) {
    HWY_DYNAMIC_DISPATCH(Subsample34)(src, dst, width, height);
}
void subsample_3_8(unsigned char* src, unsigned char* dst, int width, int height) {
    HWY_DYNAMIC_DISPATCH(Subsample38)(src, dst, width, height);
}

namespace reference {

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
// whole `Block` x `Block` input block from block column `firstBlock` on, of a kernel that makes
// 3 x 3 outputs per block.
template <int Block, typename BlockWriter>
void threeByThreeBlocks(const unsigned char* src, unsigned char* dst, int width, int height, int firstBlock,
                        BlockWriter writeBlock) {
    const int blocksX = width / Block;
    const int blocksY = height / Block;
    const long outWidth = 3L * blocksX;
    for (int by = 0; by < blocksY; ++by) {
        const unsigned char* blockRow = src + static_cast<long>(Block * by) * width;
        unsigned char* outRow = dst + 3L * by * outWidth;
        for (int bx = firstBlock; bx < blocksX; ++bx) {
            writeBlock(blockRow + Block * bx, outRow + 3 * bx, outWidth);
        }
    }
}

}  // namespace

void subsample_1_2(unsigned char* src, unsigned char* dst, int width, int height, int firstBlock) {
    if (height < 2) {
        return;
    }
    const int outWidth = width / 2;
    const int outHeight = height / 2;
    for (int y = 0; y < outHeight; ++y) {
        const unsigned char* top = src + static_cast<long>(2 * y) * width;
        const unsigned char* bottom = top + width;
        unsigned char* out = dst + static_cast<long>(y) * outWidth;
        for (int x = firstBlock; x < outWidth; ++x) {
            out[x] = static_cast<unsigned char>(halfBlock(top, bottom, 2 * x));
        }
    }
}

void subsample_1_4(unsigned char* src, unsigned char* dst, int width, int height, int firstBlock) {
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
        for (int x = firstBlock; x < outWidth; ++x) {
            const int c = 4 * x;
            const uint32_t topLeft = halfBlock(r0, r1, c);
            const uint32_t topRight = halfBlock(r0, r1, c + 2);
            const uint32_t bottomLeft = halfBlock(r2, r3, c);
            const uint32_t bottomRight = halfBlock(r2, r3, c + 2);
            out[x] = static_cast<unsigned char>(avg(avg(topLeft, bottomLeft), avg(topRight, bottomRight)));
        }
    }
}

void subsample_2_3(unsigned char* src, unsigned char* dst, int width, int height, int firstBlock) {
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
        for (int bx = firstBlock; bx < blocksX; ++bx) {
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

void subsample_3_4(unsigned char* src, unsigned char* dst, int width, int height, int firstBlock) {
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
    threeByThreeBlocks<4>(src, dst, width, height, firstBlock, writeBlock);
}

void subsample_3_8(unsigned char* src, unsigned char* dst, int width, int height, int firstBlock) {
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
    threeByThreeBlocks<8>(src, dst, width, height, firstBlock, writeBlock);
}

}  // namespace reference
}  // namespace cmp
#endif  // HWY_ONCE
