#include "engine/compute/kernels/YuvToRgb.h"

// Compiled once per instruction set (hwy/foreach_target.h includes this file again for each).
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/compute/kernels/YuvToRgb.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace cmp {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR

// The float formula in integers: for every Y, Cb and Cr (all 2^24 were checked),
//   trunc(Y + rv) clamped = clamp(Y + floor(rv)),  likewise with bu,
//   trunc((Y - gv) - gu) clamped = clamp(Y + floor((0 - gv) - gu)),
// with rv, gv, gu and bu the single-precision products of the formula. So a pixel pair needs
// three integer offsets from its chroma, and each pixel is its luma plus an offset, clamped.
// The offsets themselves are exact integer expressions of u = Cb - 128 and v = Cr - 128 (each
// checked against the single-precision formula for every u and v, every pair for green):
//   floor(rv) = (22458 v) >> 14,  floor(bu) = (28384 u) >> 14,
//   floor((0 - gv) - gu) = -(731907 v + 354034 u) >> 20,
// shifts rounding toward minus infinity. They lie within -222 ... 220, so luma + offset clamped
// to 0 ... 255 is a saturating byte add of the offset's positive part followed by a saturating
// byte subtraction of its negative part.
//
// The chroma of a pair of rows is worked out once for both. Vectors hold pixel pairs in 16-bit
// lanes: the even pixel in the low byte, the odd one in the high byte, beside the (Cb, Cr) pair
// they share, whose offset parts fill both bytes of the lane; so no lane crosses a block and the
// bytes then go through the saturating arithmetic as they lie.
template <class D16>
struct OffsetParts {
    hn::Vec<D16> positive;
    hn::Vec<D16> negative;
};

// Each pair's offset (16-bit lanes), split into parts that fill both bytes of its lane.
template <class D16>
OffsetParts<D16> offsetParts(D16 d16, hn::Vec<hn::RebindToSigned<D16>> offset) {
    const hn::RebindToSigned<D16> di16;
    const auto zero = hn::Zero(di16);
    const auto positive = hn::BitCast(d16, hn::Max(offset, zero));
    const auto negative = hn::BitCast(d16, hn::Max(hn::Neg(offset), zero));
    return {hn::Or(positive, hn::ShiftLeft<8>(positive)), hn::Or(negative, hn::ShiftLeft<8>(negative))};
}

template <class D8, class D16>
hn::Vec<D8> channel(D8 d8, hn::Vec<D8> luma, const OffsetParts<D16>& parts) {
    return hn::SaturatedSub(hn::SaturatedAdd(luma, hn::BitCast(d8, parts.positive)), hn::BitCast(d8, parts.negative));
}

// The green offsets of a half vector of pairs, in 32-bit lanes.
template <class D32>
hn::Vec<D32> greenOffsets(D32 d32, hn::Vec<D32> u, hn::Vec<D32> v) {
    return hn::ShiftRight<20>(hn::Neg(hn::Add(hn::Mul(v, hn::Set(d32, 731907)), hn::Mul(u, hn::Set(d32, 354034)))));
}

// Two rows sharing a chroma row (the second may be null: an odd last row), a vector of pixels
// at a time, up to `end` (even); returns where it stopped. loadChroma(x) gives the 16-bit lanes
// of pairs x, x+2, ...: Cb in the low byte, Cr in the high.
template <class LoadChroma>
int convertRowPairVectors(unsigned char* rgbRow, const unsigned char* lumaRow, unsigned char* rgbNext,
                          const unsigned char* lumaNext, int end, LoadChroma loadChroma) {
    const hn::ScalableTag<uint8_t> d8;
    const hn::RepartitionToWide<decltype(d8)> du16;
    const hn::RebindToSigned<decltype(du16)> di16;
    const hn::Half<decltype(di16)> dh16;
    const hn::Rebind<int32_t, decltype(dh16)> di32;
    const int step = static_cast<int>(hn::Lanes(d8));
    const auto lowByte = hn::Set(du16, 0xFF);
    const auto bias = hn::Set(di16, 128);

    int x = 0;
    for (; x + step <= end; x += step) {
        const auto pairs = loadChroma(d8, x);
        const auto u = hn::Sub(hn::BitCast(di16, hn::And(pairs, lowByte)), bias);
        const auto v = hn::Sub(hn::BitCast(di16, hn::ShiftRight<8>(pairs)), bias);
        // (k v) >> 14 as the high half of (4 v) k.
        const auto r = offsetParts(du16, hn::MulHigh(hn::ShiftLeft<2>(v), hn::Set(di16, 22458)));
        const auto b = offsetParts(du16, hn::MulHigh(hn::ShiftLeft<2>(u), hn::Set(di16, 28384)));
        const auto greenLow = greenOffsets(di32, hn::PromoteTo(di32, hn::LowerHalf(dh16, u)),
                                           hn::PromoteTo(di32, hn::LowerHalf(dh16, v)));
        const auto greenHigh = greenOffsets(di32, hn::PromoteTo(di32, hn::UpperHalf(dh16, u)),
                                            hn::PromoteTo(di32, hn::UpperHalf(dh16, v)));
        const auto g =
            offsetParts(du16, hn::Combine(di16, hn::DemoteTo(dh16, greenHigh), hn::DemoteTo(dh16, greenLow)));

        const auto luma = hn::LoadU(d8, lumaRow + x);
        hn::StoreInterleaved3(channel(d8, luma, r), channel(d8, luma, g), channel(d8, luma, b), d8, rgbRow + 3 * x);
        if (rgbNext != nullptr) {
            const auto next = hn::LoadU(d8, lumaNext + x);
            hn::StoreInterleaved3(channel(d8, next, r), channel(d8, next, g), channel(d8, next, b), d8,
                                  rgbNext + 3 * x);
        }
    }
    return x;
}

// Rows 2r and 2r+1 (when below `height`) of the image, from chroma row r; each row's pixels
// beyond the last whole vector by the scalar definition.
template <class LoadChroma>
void convertRowPair(unsigned char* rgb, const unsigned char* luma, const unsigned char* cbRow,
                    const unsigned char* crRow, int width, int height, int chromaRow, LoadChroma loadChroma) {
    const long first = 2L * chromaRow;
    unsigned char* out = rgb + 3 * first * width;
    const unsigned char* lumaRow = luma + first * width;
    const bool second = first + 1 < height;
    unsigned char* outNext = second ? out + 3L * width : nullptr;
    const unsigned char* lumaNext = lumaRow + width;
    const int done = convertRowPairVectors(out, lumaRow, outNext, lumaNext, width & ~1, loadChroma);
    reference::yuv_row_to_rgb(out, lumaRow, cbRow, crRow, done, width);
    if (second) {
        reference::yuv_row_to_rgb(outNext, lumaNext, cbRow, crRow, done, width);
    }
}

void Nv21ToRgb(unsigned char* rgb, const unsigned char* luma, const unsigned char* chroma, int width, int height) {
    for (int r = 0; 2 * r < height; ++r) {
        const unsigned char* chromaRow = chroma + static_cast<long>(r) * width;
        convertRowPair(rgb, luma, chromaRow, chromaRow + 1, width, height, r, [chromaRow](auto d8, int x) {
            return hn::BitCast(hn::RepartitionToWide<decltype(d8)>(), hn::LoadU(d8, chromaRow + x));
        });
    }
}

void Yuv420ToRgb(unsigned char* rgb, const unsigned char* luma, const unsigned char* cb, const unsigned char* cr,
                 int width, int height) {
    const long chromaStride = width & ~1;
    for (int r = 0; 2 * r < height; ++r) {
        const unsigned char* cbRow = cb + r * chromaStride;
        const unsigned char* crRow = cr + r * chromaStride;
        // The samples sit at even offsets; loads stay within the (width & ~1)-byte chroma rows.
        convertRowPair(rgb, luma, cbRow, crRow, width, height, r, [cbRow, crRow](auto d8, int x) {
            const hn::RepartitionToWide<decltype(d8)> du16;
            const auto cbWords = hn::BitCast(du16, hn::LoadU(d8, cbRow + x));
            const auto crWords = hn::BitCast(du16, hn::LoadU(d8, crRow + x));
            return hn::Or(hn::And(cbWords, hn::Set(du16, 0xFF)), hn::ShiftLeft<8>(crWords));
        });
    }
}

#else

void Nv21ToRgb(unsigned char* rgb, const unsigned char* luma, const unsigned char* chroma, int width, int height) {
    reference::yuv_nv21_to_rgb(rgb, luma, chroma, width, height);
}

void Yuv420ToRgb(unsigned char* rgb, const unsigned char* luma, const unsigned char* cb, const unsigned char* cr,
                 int width, int height) {
    reference::yuv_420_to_rgb(rgb, luma, cb, cr, width, height);
}

#endif

}  // namespace HWY_NAMESPACE
}  // namespace cmp
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace cmp {

HWY_EXPORT(Nv21ToRgb);
HWY_EXPORT(Yuv420ToRgb);

void yuv_nv21_to_rgb(unsigned char* rgb, unsigned char const* luma, unsigned char const* chroma, int width,
                     int height) {
    HWY_DYNAMIC_DISPATCH(Nv21ToRgb)(rgb, luma, chroma, width, height);
}

void yuv_420_to_rgb(unsigned char* rgb, unsigned char const* luma, unsigned char const* cb, unsigned char const* cr,
                    int width, int height) {
    HWY_DYNAMIC_DISPATCH(Yuv420ToRgb)(rgb, luma, cb, cr, width, height);
}

namespace reference {

namespace {

inline unsigned char clampTruncated(float value) {
    const int truncated = static_cast<int>(value);
    return static_cast<unsigned char>(truncated < 0 ? 0 : (truncated > 255 ? 255 : truncated));
}

// The chroma terms of one horizontal pixel pair, each product rounded on its own.
struct ChromaTerms {
    float rv;
    float gv;
    float gu;
    float bu;
};

inline ChromaTerms chromaTerms(unsigned char cb, unsigned char cr) {
    const float u = static_cast<float>(cb) - 128.0f;
    const float v = static_cast<float>(cr) - 128.0f;
    const float rv = 1.370705f * v;
    const float gv = 0.698001f * v;
    const float gu = 0.337633f * u;
    const float bu = 1.732446f * u;
    return {rv, gv, gu, bu};
}

inline void convertPixel(unsigned char* out, unsigned char luma, const ChromaTerms& terms) {
    const float y = static_cast<float>(luma);
    out[0] = clampTruncated(y + terms.rv);
    out[1] = clampTruncated((y - terms.gv) - terms.gu);
    out[2] = clampTruncated(y + terms.bu);
}

}  // namespace

void yuv_row_to_rgb(unsigned char* rgbRow, const unsigned char* lumaRow, const unsigned char* cbRow,
                    const unsigned char* crRow, int first, int width) {
    int x = first;
    for (; x + 1 < width; x += 2) {
        const ChromaTerms terms = chromaTerms(cbRow[x], crRow[x]);
        convertPixel(rgbRow + 3 * x, lumaRow[x], terms);
        convertPixel(rgbRow + 3 * x + 3, lumaRow[x + 1], terms);
    }
    if (x < width) {
        convertPixel(rgbRow + 3 * x, lumaRow[x], chromaTerms(cbRow[x], crRow[x]));
    }
}

void yuv_nv21_to_rgb(unsigned char* rgb, unsigned char const* luma, unsigned char const* chroma, int width,
                     int height) {
    for (int y = 0; y < height; ++y) {
        const unsigned char* chromaRow = chroma + static_cast<long>(y >> 1) * width;
        yuv_row_to_rgb(rgb + 3L * y * width, luma + static_cast<long>(y) * width, chromaRow, chromaRow + 1, 0, width);
    }
}

void yuv_420_to_rgb(unsigned char* rgb, unsigned char const* luma, unsigned char const* cb, unsigned char const* cr,
                    int width, int height) {
    const long chromaStride = width & ~1;
    for (int y = 0; y < height; ++y) {
        const long chromaOffset = static_cast<long>(y >> 1) * chromaStride;
        yuv_row_to_rgb(rgb + 3L * y * width, luma + static_cast<long>(y) * width, cb + chromaOffset,
                       cr + chromaOffset, 0, width);
    }
}

}  // namespace reference
}  // namespace cmp
#endif  // HWY_ONCE
