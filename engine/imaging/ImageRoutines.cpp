/*
 * Converts packed RGB or RGBA bytes to grey and grey back to RGB, shrinks a grey buffer by two or
 * three in each direction, and builds a zero-bordered integral image. Highway compiles the
 * conversions once per instruction set. Each vector version handles whole vectors and then passes
 * the remaining pixels to the scalar reference routine, so both give the same bytes. HWY_EXPORT
 * and HWY_DYNAMIC_DISPATCH pick the version for the running CPU behind the public ir_ names. The
 * shrinking and integral routines are scalar and are compiled only once, under HWY_ONCE.
 */
#include "engine/imaging/ImageRoutines.h"

// Compiled once per instruction set (hwy/foreach_target.h includes this file again for each).
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/imaging/ImageRoutines.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include "engine/compute/kernels/Subsample.h"

#include <cstdint>

HWY_BEFORE_NAMESPACE();
namespace keldra {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR

// The grey formula in 16-bit lanes. With 4899 = 256 * 19 + 35, 9617 = 256 * 37 + 145 and
// 1868 = 256 * 7 + 76, the weighted sum is 256 * T1 + T0 with
//   T1 = 19 R + 37 G + 7 B  (at most 16065)  and  T0 = 35 R + 145 G + 76 B  (at most 65280),
// so (256 * T1 + T0) >> 14 = (T1 + (T0 >> 8)) >> 6, every term within 16 bits.
template <class D16>
hn::Vec<D16> greyOf(D16 d16, hn::Vec<D16> r, hn::Vec<D16> g, hn::Vec<D16> b) {
    // Worked check with R = G = B = 100: high is 6300 and low is 25600, and (6300 + (25600 >> 8))
    // >> 6 = 6400 >> 6 = 100. The scalar form gives the same, 16384 * 100 >> 14 = 100.
    const auto high = hn::Add(hn::Add(hn::Mul(r, hn::Set(d16, 19)), hn::Mul(g, hn::Set(d16, 37))),
                              hn::Mul(b, hn::Set(d16, 7)));
    const auto low = hn::Add(hn::Add(hn::Mul(r, hn::Set(d16, 35)), hn::Mul(g, hn::Set(d16, 145))),
                             hn::Mul(b, hn::Set(d16, 76)));
    // Both partial sums stay below 65536, as the bounds above show, so the 16-bit multiplies and
    // adds never wrap.
    return hn::ShiftRight<6>(hn::Add(high, hn::ShiftRight<8>(low)));
}

// Grey of one vector of pixels given as three byte planes. The even and odd pixels are taken
// as the low and high bytes of 16-bit lanes, and their grey values (each below 256) go back into
// the same bytes, so no lane moves.
template <class D8>
hn::Vec<D8> greyOfBytes(D8 d8, hn::Vec<D8> r, hn::Vec<D8> g, hn::Vec<D8> b) {
    const hn::RepartitionToWide<D8> d16;
    const auto lowByte = hn::Set(d16, 0xFF);
    const auto even = [&](hn::Vec<D8> v) { return hn::And(hn::BitCast(d16, v), lowByte); };
    const auto odd = [&](hn::Vec<D8> v) { return hn::ShiftRight<8>(hn::BitCast(d16, v)); };
    const auto evenGrey = greyOf(d16, even(r), even(g), even(b));
    const auto oddGrey = greyOf(d16, odd(r), odd(g), odd(b));
    // Each grey value is below 256, so shifting the odd result into the high byte never overlaps
    // the even result in the low byte.
    return hn::BitCast(d8, hn::Or(evenGrey, hn::ShiftLeft<8>(oddGrey)));
}

void RgbaToGrey(unsigned char* dst, unsigned char* src, int pixelCount) {
    const hn::ScalableTag<uint8_t> d8;
    // One vector holds `step` pixels. For example, 35 pixels with 16 lanes take two vector passes
    // covering 32 pixels, and the reference call finishes the last 3.
    const int step = static_cast<int>(hn::Lanes(d8));
    int i = 0;
    for (; i + step <= pixelCount; i += step) {
        hn::Vec<decltype(d8)> r, g, b, a;
        // Alpha is deinterleaved along with the colours but never used. The 4L keeps the byte
        // offset in long arithmetic for large counts.
        hn::LoadInterleaved4(d8, src + 4L * i, r, g, b, a);
        hn::StoreU(greyOfBytes(d8, r, g, b), d8, dst + i);
    }
    // For a count of 0 or less the loop never runs and i stays 0, so the reference call gets the
    // same non-positive count and writes nothing.
    reference::ir_rgba2grayscale(dst + i, src + 4L * i, pixelCount - i);
}

void RgbToGrey(unsigned char* dst, unsigned char* src, int pixelCount) {
    const hn::ScalableTag<uint8_t> d8;
    const int step = static_cast<int>(hn::Lanes(d8));
    int i = 0;
    for (; i + step <= pixelCount; i += step) {
        hn::Vec<decltype(d8)> r, g, b;
        hn::LoadInterleaved3(d8, src + 3L * i, r, g, b);
        hn::StoreU(greyOfBytes(d8, r, g, b), d8, dst + i);
    }
    reference::ir_rgb2grayscale(dst + i, src + 3L * i, pixelCount - i);
}

void GreyToRgb(unsigned char* dst, unsigned char* src, int pixelCount) {
    const hn::ScalableTag<uint8_t> d8;
    const int step = static_cast<int>(hn::Lanes(d8));
    int i = 0;
    for (; i + step <= pixelCount; i += step) {
        const auto grey = hn::LoadU(d8, src + i);
        // The same grey vector fills all three channel slots, so each source byte appears three
        // times in a row.
        hn::StoreInterleaved3(grey, grey, grey, d8, dst + 3L * i);
    }
    reference::ir_grayscale2rgb(dst + 3L * i, src + i, pixelCount - i);
}

#else

// The scalar target has no vector path and uses the reference loops directly.
void RgbaToGrey(unsigned char* dst, unsigned char* src, int pixelCount) {
    reference::ir_rgba2grayscale(dst, src, pixelCount);
}
void RgbToGrey(unsigned char* dst, unsigned char* src, int pixelCount) {
    reference::ir_rgb2grayscale(dst, src, pixelCount);
}
void GreyToRgb(unsigned char* dst, unsigned char* src, int pixelCount) {
    reference::ir_grayscale2rgb(dst, src, pixelCount);
}

#endif

}  // namespace HWY_NAMESPACE
}  // namespace keldra
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace keldra {

// These build the per-target function tables that the dispatch calls below choose from.
HWY_EXPORT(RgbaToGrey);
HWY_EXPORT(RgbToGrey);
HWY_EXPORT(GreyToRgb);

void ir_rgba2grayscale(unsigned char* dst, unsigned char* src, int pixelCount) {
    HWY_DYNAMIC_DISPATCH(RgbaToGrey)(dst, src, pixelCount);
}

void ir_rgb2grayscale(unsigned char* dst, unsigned char* src, int pixelCount) {
    HWY_DYNAMIC_DISPATCH(RgbToGrey)(dst, src, pixelCount);
}

void ir_grayscale2rgb(unsigned char* dst, unsigned char* src, int pixelCount) {
    HWY_DYNAMIC_DISPATCH(GreyToRgb)(dst, src, pixelCount);
}

namespace reference {

namespace {

inline unsigned char greyOf(const unsigned char* pixel) {
    // The weights add up to 16384 = 2^14, so equal R, G and B give back that same value (255 stays
    // 255). The fourth byte is never read.
    return static_cast<unsigned char>((4899u * pixel[0] + 9617u * pixel[1] + 1868u * pixel[2]) >> 14);
}

}  // namespace

void ir_rgba2grayscale(unsigned char* dst, unsigned char* src, int pixelCount) {
    for (int i = 0; i < pixelCount; ++i) {
        dst[i] = greyOf(src + 4L * i);
    }
}

void ir_rgb2grayscale(unsigned char* dst, unsigned char* src, int pixelCount) {
    for (int i = 0; i < pixelCount; ++i) {
        dst[i] = greyOf(src + 3L * i);
    }
}

void ir_grayscale2rgb(unsigned char* dst, unsigned char* src, int pixelCount) {
    for (int i = 0; i < pixelCount; ++i) {
        dst[3L * i] = src[i];
        dst[3L * i + 1] = src[i];
        dst[3L * i + 2] = src[i];
    }
}

}  // namespace reference

void ir_subsample2x(unsigned char* dst, unsigned char* src, int width, int total) {
    // This guard keeps total / width from dividing by zero.
    if (width <= 0) {
        return;
    }
    // The same halving as the compute kernel; it writes nothing for fewer than two rows, and a
    // width below 2 leaves no output column.
    cmp::subsample_1_2(src, dst, width, total / width);
}

void ir_subsample3x(unsigned char* dst, unsigned char* src, int width, int total) {
    if (width < 3 || total < 9) {
        return;
    }
    // Example: width 10 and total 70 give height 7, so the output is 3 x 2. Source columns 9 and
    // row 6 are never read.
    const int height = total / width;
    if (height < 3) {
        return;
    }
    const int outWidth = width / 3;
    const int outHeight = height / 3;
    for (int i = 0; i < outHeight; ++i) {
        // Only rows 3i and 3i + 1 of each cell are read. The long cast keeps the row offset from
        // overflowing int.
        const unsigned char* top = src + static_cast<long>(3 * i) * width;
        const unsigned char* second = top + width;
        unsigned char* out = dst + static_cast<long>(i) * outWidth;
        for (int j = 0; j < outWidth; ++j) {
            const uint32_t a = top[3 * j];
            const uint32_t b = top[3 * j + 1];
            const uint32_t c = second[3 * j];
            const uint32_t d = second[3 * j + 1];
            // With a = b = c = d = 100 this gives (300 + 100) >> 2 = 100. The largest possible sum
            // is 1020 >> 2 = 255, so the result always fits a byte.
            out[j] = static_cast<unsigned char>((a + b + c + ((d + a) >> 1)) >> 2);
        }
    }
}

void ir_integrateImageOCV(unsigned int* integral, unsigned char* src, unsigned int integralWidth,
                          unsigned int integralCount) {
    if (integralWidth == 0) {
        return;
    }
    // Example: a 2 x 1 source [3, 5] has integralWidth 3 and integralCount 6, so there are 2 rows,
    // giving 0 0 0 / 0 3 8.
    const unsigned int rows = integralCount / integralWidth;
    if (rows == 0) {
        return;
    }
    // When integralWidth is 1 the source has no columns, so each row holds only its leading zero.
    const unsigned int sourceWidth = integralWidth - 1;
    for (unsigned int x = 0; x < integralWidth; ++x) {
        integral[x] = 0;
    }
    for (unsigned int y = 1; y < rows; ++y) {
        // Integral row y covers the source rows above it, so it reads source row y - 1 and adds
        // the finished row above.
        const unsigned char* sourceRow = src + static_cast<unsigned long>(y - 1) * sourceWidth;
        const unsigned int* above = integral + static_cast<unsigned long>(y - 1) * integralWidth;
        unsigned int* row = integral + static_cast<unsigned long>(y) * integralWidth;
        row[0] = 0;
        unsigned int rowSum = 0;
        for (unsigned int x = 1; x <= sourceWidth; ++x) {
            rowSum += sourceRow[x - 1];
            row[x] = rowSum + above[x];
        }
    }
}

}  // namespace keldra
#endif  // HWY_ONCE
