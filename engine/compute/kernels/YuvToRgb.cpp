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
// three integer offsets from its chroma, computed in float exactly as the formula does, and
// each pixel is its luma plus an offset, clamped.
//
// The vectors hold pixel pairs in 16-bit lanes: even pixels in the low bytes, odd pixels in the
// high bytes, beside the (Cb, Cr) pair they share, so no lane ever crosses a block.
struct PairOffsets {
    template <class D16>
    static hn::Vec<D16> combine(D16 d16, hn::Vec<hn::Rebind<int32_t, hn::Half<D16>>> low,
                                hn::Vec<hn::Rebind<int32_t, hn::Half<D16>>> high) {
        const hn::Half<D16> dh;
        return hn::Combine(d16, hn::DemoteTo(dh, high), hn::DemoteTo(dh, low));
    }
};

template <class D8>
hn::Vec<D8> channel(D8 d8, hn::Vec<hn::RepartitionToWide<hn::RebindToSigned<D8>>> even,
                    hn::Vec<hn::RepartitionToWide<hn::RebindToSigned<D8>>> odd,
                    hn::Vec<hn::RepartitionToWide<hn::RebindToSigned<D8>>> offset) {
    const hn::RepartitionToWide<hn::RebindToSigned<D8>> di16;
    const hn::RebindToUnsigned<decltype(di16)> du16;
    const auto zero = hn::Zero(di16);
    const auto top = hn::Set(di16, 255);
    const auto e = hn::Min(hn::Max(hn::Add(even, offset), zero), top);
    const auto o = hn::Min(hn::Max(hn::Add(odd, offset), zero), top);
    return hn::BitCast(d8, hn::Or(hn::BitCast(du16, e), hn::ShiftLeft<8>(hn::BitCast(du16, o))));
}

// One row, a vector of pixels at a time, up to `end` (even); returns where it stopped.
// loadChroma(x) gives the 16-bit lanes of pairs x, x+2, ...: Cb in the low byte, Cr in the high.
template <class LoadChroma>
int convertRowVectors(unsigned char* rgbRow, const unsigned char* lumaRow, int end, LoadChroma loadChroma) {
    const hn::ScalableTag<uint8_t> d8;
    const hn::RepartitionToWide<decltype(d8)> du16;
    const hn::RebindToSigned<decltype(du16)> di16;
    const hn::Half<decltype(di16)> dh16;
    const hn::Rebind<int32_t, decltype(dh16)> di32;
    const hn::Rebind<float, decltype(di32)> df;
    const int step = static_cast<int>(hn::Lanes(d8));
    const auto lowByte = hn::Set(du16, 0xFF);
    const auto bias = hn::Set(df, 128.0f);
    const auto kRv = hn::Set(df, 1.370705f);
    const auto kGv = hn::Set(df, 0.698001f);
    const auto kGu = hn::Set(df, 0.337633f);
    const auto kBu = hn::Set(df, 1.732446f);
    const auto zero = hn::Zero(df);

    const auto toFloat = [&](hn::Vec<decltype(dh16)> half) {
        return hn::Sub(hn::ConvertTo(df, hn::PromoteTo(di32, half)), bias);
    };
    const auto floorToInt = [&](hn::Vec<decltype(df)> v) { return hn::ConvertTo(di32, hn::Floor(v)); };

    int x = 0;
    for (; x + step <= end; x += step) {
        const auto pairs = loadChroma(d8, x);
        const auto cb = hn::BitCast(di16, hn::And(pairs, lowByte));
        const auto cr = hn::BitCast(di16, hn::ShiftRight<8>(pairs));

        hn::Vec<decltype(di32)> offR[2];
        hn::Vec<decltype(di32)> offG[2];
        hn::Vec<decltype(di32)> offB[2];
        for (int half = 0; half < 2; ++half) {
            const auto u = toFloat(half == 0 ? hn::LowerHalf(dh16, cb) : hn::UpperHalf(dh16, cb));
            const auto v = toFloat(half == 0 ? hn::LowerHalf(dh16, cr) : hn::UpperHalf(dh16, cr));
            const auto rv = hn::Mul(kRv, v);
            const auto gv = hn::Mul(kGv, v);
            const auto gu = hn::Mul(kGu, u);
            const auto bu = hn::Mul(kBu, u);
            offR[half] = floorToInt(rv);
            offG[half] = floorToInt(hn::Sub(hn::Sub(zero, gv), gu));
            offB[half] = floorToInt(bu);
        }
        const auto r = PairOffsets::combine(di16, offR[0], offR[1]);
        const auto g = PairOffsets::combine(di16, offG[0], offG[1]);
        const auto b = PairOffsets::combine(di16, offB[0], offB[1]);

        const auto lumaPairs = hn::BitCast(du16, hn::LoadU(d8, lumaRow + x));
        const auto even = hn::BitCast(di16, hn::And(lumaPairs, lowByte));
        const auto odd = hn::BitCast(di16, hn::ShiftRight<8>(lumaPairs));
        hn::StoreInterleaved3(channel(d8, even, odd, r), channel(d8, even, odd, g), channel(d8, even, odd, b), d8,
                              rgbRow + 3 * x);
    }
    return x;
}

void Nv21ToRgb(unsigned char* rgb, const unsigned char* luma, const unsigned char* chroma, int width, int height) {
    for (int y = 0; y < height; ++y) {
        const unsigned char* chromaRow = chroma + static_cast<long>(y >> 1) * width;
        unsigned char* out = rgb + 3L * y * width;
        const unsigned char* lumaRow = luma + static_cast<long>(y) * width;
        const int done = convertRowVectors(out, lumaRow, width & ~1, [chromaRow](auto d8, int x) {
            return hn::BitCast(hn::RepartitionToWide<decltype(d8)>(), hn::LoadU(d8, chromaRow + x));
        });
        reference::yuv_row_to_rgb(out, lumaRow, chromaRow, chromaRow + 1, done, width);
    }
}

void Yuv420ToRgb(unsigned char* rgb, const unsigned char* luma, const unsigned char* cb, const unsigned char* cr,
                 int width, int height) {
    const long chromaStride = width & ~1;
    for (int y = 0; y < height; ++y) {
        const unsigned char* cbRow = cb + static_cast<long>(y >> 1) * chromaStride;
        const unsigned char* crRow = cr + static_cast<long>(y >> 1) * chromaStride;
        unsigned char* out = rgb + 3L * y * width;
        const unsigned char* lumaRow = luma + static_cast<long>(y) * width;
        // The samples sit at even offsets; loads stay within the (width & ~1)-byte chroma rows.
        const int done = convertRowVectors(out, lumaRow, width & ~1, [cbRow, crRow](auto d8, int x) {
            const hn::RepartitionToWide<decltype(d8)> du16;
            const auto cbWords = hn::BitCast(du16, hn::LoadU(d8, cbRow + x));
            const auto crWords = hn::BitCast(du16, hn::LoadU(d8, crRow + x));
            return hn::Or(hn::And(cbWords, hn::Set(du16, 0xFF)), hn::ShiftLeft<8>(crWords));
        });
        reference::yuv_row_to_rgb(out, lumaRow, cbRow, crRow, done, width);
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
