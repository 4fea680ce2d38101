#include "engine/compute/orb/OrbDescriptors.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

// Compiled once per instruction set (hwy/foreach_target.h includes this file again for each).
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/compute/orb/OrbDescriptors.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#ifndef OVRIX_ORB_DESCRIPTOR_TABLES
#define OVRIX_ORB_DESCRIPTOR_TABLES
namespace cmp {
namespace {

// The pattern's tests as floats, first and second points apart, for the vector paths.
struct PatternTests {
    PatternTests() {
        for (int k = 0; k < 256; ++k) {
            firstX[k] = static_cast<float>(pattern[4 * k]);
            firstY[k] = static_cast<float>(pattern[4 * k + 1]);
            secondX[k] = static_cast<float>(pattern[4 * k + 2]);
            secondY[k] = static_cast<float>(pattern[4 * k + 3]);
        }
    }
    alignas(64) float firstX[256];
    alignas(64) float firstY[256];
    alignas(64) float secondX[256];
    alignas(64) float secondY[256];
};

// 1.5 * 2^23 and its bits: see rotatedOffsets.
constexpr float kWholeNumberMagic = 12582912.0f;
constexpr uint32_t kWholeNumberBits = 0x4B400000u;

const PatternTests& patternTests() {
    static const PatternTests tests;
    return tests;
}

// Per row offset v of the circular patch, the weight u of each column u = -15 ... 16 inside the
// patch (0 outside) and a 1 for each column inside: m10 and m01 become multiply-adds over 32
// columns.
struct PatchWeights {
    PatchWeights() {
        for (int v = 0; v <= 15; ++v) {
            for (int i = 0; i < 32; ++i) {
                const int u = i - 15;
                const bool inside = u >= -umax[v] && u <= umax[v];
                column[v][i] = static_cast<int16_t>(inside ? u : 0);
                member[v][i] = static_cast<int16_t>(inside ? 1 : 0);
            }
        }
    }
    alignas(64) int16_t column[16][32];
    alignas(64) int16_t member[16][32];
};

const PatchWeights& patchWeights() {
    static const PatchWeights weights;
    return weights;
}

}  // namespace
}  // namespace cmp
#endif

HWY_BEFORE_NAMESPACE();
namespace cmp {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR

// m10 and m01 of the circular patch around `centre`, 32 columns (u = -15 ... 16, weighted 0
// beyond the patch) at a time in 8-lane pieces; integer sums, so the order of the additions
// does not matter.
void patchMoments(const unsigned char* centre, std::ptrdiff_t width, int& m10, int& m01) {
    const hn::FixedTag<uint8_t, 8> d8;
    const hn::FixedTag<int16_t, 8> d16;
    const hn::FixedTag<int32_t, 4> d32;
    const PatchWeights& weights = patchWeights();
    auto sumX0 = hn::Zero(d32);
    auto sumX1 = hn::Zero(d32);
    auto sumY0 = hn::Zero(d32);
    auto sumY1 = hn::Zero(d32);
    const auto load = [&](const unsigned char* p) { return hn::PromoteTo(d16, hn::LoadU(d8, p)); };
    for (int piece = 0; piece < 4; ++piece) {
        const auto u = hn::Load(d16, weights.column[0] + 8 * piece);
        sumX0 = hn::ReorderWidenMulAccumulate(d32, u, load(centre - 15 + 8 * piece), sumX0, sumX1);
    }
    for (int v = 1; v <= 15; ++v) {
        const unsigned char* below = centre + v * width - 15;
        const unsigned char* above = centre - v * width - 15;
        auto rowY0 = hn::Zero(d32);
        auto rowY1 = hn::Zero(d32);
        for (int piece = 0; piece < 4; ++piece) {
            const auto b = load(below + 8 * piece);
            const auto a = load(above + 8 * piece);
            const auto u = hn::Load(d16, weights.column[v] + 8 * piece);
            const auto inside = hn::Load(d16, weights.member[v] + 8 * piece);
            sumX0 = hn::ReorderWidenMulAccumulate(d32, u, hn::Add(b, a), sumX0, sumX1);
            rowY0 = hn::ReorderWidenMulAccumulate(d32, inside, hn::Sub(b, a), rowY0, rowY1);
        }
        const auto scale = hn::Set(d32, v);
        sumY0 = hn::Add(sumY0, hn::Mul(scale, hn::Add(rowY0, rowY1)));
    }
    m10 = static_cast<int>(hn::GetLane(hn::SumOfLanes(d32, hn::Add(sumX0, sumX1))));
    m01 = static_cast<int>(hn::GetLane(hn::SumOfLanes(d32, hn::Add(sumY0, sumY1))));
}

// Offsets from the centre of the rotated points (x, y) of a vector of tests: round(sin x + cos y)
// * width + round(cos x - sin y), with the products and sums of the scalar formula and its
// rounding. Nearest with halves away from zero is trunc(v + copysign(0.49999997, v)) for every
// |v| < 4096 (checked over all of them once; rotated pattern points stay within 19). A truncated
// value n is read from the bits of n + 1.5 * 2^23, which hold it in the low mantissa bits plus
// the bits of 1.5 * 2^23 (exact for |n| < 2^22): cheaper than a conversion guarding against
// overflow. `bias` takes those constant bits out of both terms: (width + 1) times them.
template <bool kHalfUp, class DF>
hn::Vec<hn::RebindToSigned<DF>> rotatedOffsets(DF df, hn::Vec<DF> x, hn::Vec<DF> y, hn::Vec<DF> sine,
                                               hn::Vec<DF> cosine, hn::Vec<hn::RebindToSigned<DF>> width,
                                               hn::Vec<hn::RebindToSigned<DF>> bias) {
    const hn::RebindToSigned<DF> di;
    const auto magic = hn::Set(df, kWholeNumberMagic);
    const auto whole = [&](hn::Vec<DF> v) {
        const auto half = kHalfUp ? hn::Set(df, 0.5f) : hn::CopySign(hn::Set(df, 0.49999997f), v);
        return hn::BitCast(di, hn::Add(hn::Trunc(hn::Add(v, half)), magic));
    };
    const auto rx = hn::Sub(hn::Mul(cosine, x), hn::Mul(sine, y));
    const auto ry = hn::Add(hn::Mul(sine, x), hn::Mul(cosine, y));
    return hn::Sub(hn::Add(hn::Mul(whole(ry), width), whole(rx)), bias);
}

// The 256 tests of one corner. The offsets of both rotated points of every test are worked out a
// vector of tests at a time and stored; the tests then read their two pixels with plain byte
// loads (cheaper here than gathering them), storing each outcome as a byte, and each word's 32
// outcome bytes become its bits in their order, least significant first. The word then holds
// them byte-reversed: test 32j + 8g + b at bit 24 - 8g + b. No branch on the pixels.
template <bool kHalfUp>
void describeTests(const unsigned char* centre, float sine, float cosine, int width, unsigned int* words) {
    const hn::ScalableTag<float> df;
    const hn::RebindToSigned<decltype(df)> di;
    const PatternTests& tests = patternTests();
    const int lanes = static_cast<int>(hn::Lanes(df));
    const auto s = hn::Set(df, sine);
    const auto c = hn::Set(df, cosine);
    const auto w = hn::Set(di, width);
    const auto bias = hn::Set(di, static_cast<int32_t>(kWholeNumberBits * (static_cast<uint32_t>(width) + 1u)));
    alignas(64) int32_t first[256];
    alignas(64) int32_t second[256];
    for (int k = 0; k < 256; k += lanes) {
        const auto firstX = hn::Load(df, tests.firstX + k);
        const auto firstY = hn::Load(df, tests.firstY + k);
        const auto secondX = hn::Load(df, tests.secondX + k);
        const auto secondY = hn::Load(df, tests.secondY + k);
        hn::Store(rotatedOffsets<kHalfUp>(df, firstX, firstY, s, c, w, bias), di, first + k);
        hn::Store(rotatedOffsets<kHalfUp>(df, secondX, secondY, s, c, w, bias), di, second + k);
    }
    alignas(64) uint8_t less[256];
#pragma GCC unroll 8
    for (int k = 0; k < 256; ++k) {
        less[k] = static_cast<uint8_t>(centre[first[k]] < centre[second[k]]);
    }
    const hn::FixedTag<uint8_t, 16> d8;
    const auto zero = hn::Zero(d8);
    for (int j = 0; j < 8; ++j) {
        uint8_t bits[4] = {};
        hn::StoreMaskBits(d8, hn::Ne(hn::Load(d8, less + 32 * j), zero), bits);
        hn::StoreMaskBits(d8, hn::Ne(hn::Load(d8, less + 32 * j + 16), zero), bits + 2);
        const uint32_t word = static_cast<uint32_t>(bits[0]) | (static_cast<uint32_t>(bits[1]) << 8) |
                              (static_cast<uint32_t>(bits[2]) << 16) | (static_cast<uint32_t>(bits[3]) << 24);
        words[j] = __builtin_bswap32(word);
    }
}

template <bool kHalfUp>
void describeCorners(unsigned char const* image, const float* responseMap, float* responses,
                     const unsigned short* corners, unsigned short* scaledCorners, unsigned int* descriptors,
                     float scaleX, float scaleY, float* angles, int count, int width) {
    const std::ptrdiff_t w = width;
    for (int i = 0; i < count; ++i) {
        const int x = corners[2 * i];
        const int y = corners[2 * i + 1];
        const unsigned char* centre = image + y * w + x;

        int m10 = 0;
        int m01 = 0;
        patchMoments(centre, w, m10, m01);
        const float angle = orb_angle(m10, m01);
        angles[i] = angle;
        float sine = 0.0f;
        float cosine = 0.0f;
        ::sincosf(angle * 0.017453292f, &sine, &cosine);
        describeTests<kHalfUp>(centre, sine, cosine, width, descriptors + 8 * i);

        scaledCorners[2 * i] = static_cast<unsigned short>(static_cast<int>(static_cast<float>(x) * scaleX));
        scaledCorners[2 * i + 1] = static_cast<unsigned short>(static_cast<int>(static_cast<float>(y) * scaleY));
        responses[i] = responseMap[y * w + x];
    }
}

void DescribeCorners(unsigned char const* image, float* responseMap, float* responses, unsigned short* corners,
                     unsigned short* scaledCorners, unsigned int* descriptors, float scaleX, float scaleY,
                     float* angles, int count, int width, bool halfUp) {
    if (halfUp) {
        describeCorners<true>(image, responseMap, responses, corners, scaledCorners, descriptors, scaleX, scaleY,
                              angles, count, width);
    } else {
        describeCorners<false>(image, responseMap, responses, corners, scaledCorners, descriptors, scaleX, scaleY,
                               angles, count, width);
    }
}

#else

void DescribeCorners(unsigned char const* image, float* responseMap, float* responses, unsigned short* corners,
                     unsigned short* scaledCorners, unsigned int* descriptors, float scaleX, float scaleY,
                     float* angles, int count, int width, bool halfUp) {
    (halfUp ? reference::orb_descriptors_wrong_rounding : reference::orb_descriptors)(
        image, responseMap, responses, corners, scaledCorners, descriptors, scaleX, scaleY, angles, count, width);
}

#endif

}  // namespace HWY_NAMESPACE
}  // namespace cmp
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace cmp {

const int umax[16] = {15, 15, 15, 15, 14, 14, 14, 13, 13, 12, 11, 10, 9, 8, 6, 3};

// clang-format off
const int pattern[1024] = {
    8, -3, 9, 5,  4, 2, 7, -12,  -11, 9, -8, 2,  7, -12, 12, -13,
    2, -13, 2, 12,  1, -7, 1, 6,  -2, -10, -2, -4,  -13, -13, -11, -8,
    -13, -3, -12, -9,  10, 4, 11, 9,  -13, -8, -8, -9,  -11, 7, -9, 12,
    7, 7, 12, 6,  -4, -5, -3, 0,  -13, 2, -12, -3,  -9, 0, -7, 5,
    12, -6, 12, -1,  -3, 6, -2, 12,  -6, -13, -4, -8,  11, -13, 12, -8,
    4, 7, 5, 1,  5, -3, 10, -3,  3, -7, 6, 12,  -8, -7, -6, -2,
    -2, 11, -1, -10,  -13, 12, -8, 10,  -7, 3, -5, -3,  -4, 2, -3, 7,
    -10, -12, -6, 11,  5, -12, 6, -7,  5, -6, 7, -1,  1, 0, 4, -5,
    9, 11, 11, -13,  4, 7, 4, 12,  2, -1, 4, 4,  -4, -12, -2, 7,
    -8, -5, -7, -10,  4, 11, 9, 12,  0, -8, 1, -13,  -13, -2, -8, 2,
    -3, -2, -2, 3,  -6, 9, -4, -9,  8, 12, 10, 7,  0, 9, 1, 3,
    7, -5, 11, -10,  -13, -6, -11, 0,  10, 7, 12, 1,  -6, -3, -6, 12,
    10, -9, 12, -4,  -13, 8, -8, -12,  -13, 0, -8, -4,  3, 3, 7, 8,
    5, 7, 10, -7,  -1, 7, 1, -12,  3, -10, 5, 6,  2, -4, 3, -10,
    -13, 0, -13, 5,  -13, -7, -12, 12,  -13, 3, -11, 8,  -7, 12, -4, 7,
    6, -10, 12, 8,  -9, -1, -7, -6,  -2, -5, 0, 12,  -12, 5, -7, 5,
    3, -10, 8, -13,  -7, -7, -4, 5,  -3, -2, -1, -7,  2, 9, 5, -11,
    -11, -13, -5, -13,  -1, 6, 0, -1,  5, -3, 5, 2,  -4, -13, -4, 12,
    -9, -6, -9, 6,  -12, -10, -8, -4,  10, 2, 12, -3,  7, 12, 12, 12,
    -7, -13, -6, 5,  -4, 9, -3, 4,  7, -1, 12, 2,  -7, 6, -5, 1,
    -13, 11, -12, 5,  -3, 7, -2, -6,  7, -8, 12, -7,  -13, -7, -11, -12,
    1, -3, 12, 12,  2, -6, 3, 0,  -4, 3, -2, -13,  -1, -13, 1, 9,
    7, 1, 8, -6,  1, -1, 3, 12,  9, 1, 12, 6,  -1, -9, -1, 3,
    -13, -13, -10, 5,  7, 7, 10, 12,  12, -5, 12, 9,  6, 3, 7, 11,
    5, -13, 6, 10,  2, -12, 2, 3,  3, 8, 4, -6,  2, 6, 12, -13,
    9, -12, 10, 3,  -8, 4, -7, 9,  -11, 12, -4, -6,  1, 12, 2, -8,
    6, -9, 7, -4,  2, 3, 3, -2,  6, 3, 11, 0,  3, -3, 8, -8,
    7, 8, 9, 3,  -11, -5, -6, -4,  -10, 11, -5, 10,  -5, -8, -3, 12,
    -10, 5, -9, 0,  8, -1, 12, -6,  4, -6, 6, -11,  -10, 12, -8, 7,
    4, -2, 6, 7,  -2, 0, -2, 12,  -5, -8, -5, 2,  7, -6, 10, 12,
    -9, -13, -8, -8,  -5, -13, -5, -2,  8, -8, 9, -13,  -9, -11, -9, 0,
    1, -8, 1, -2,  7, -4, 9, 1,  -2, 1, -1, -4,  11, -6, 12, -11,
    -12, -9, -6, 4,  3, 7, 7, 12,  5, 5, 10, 8,  0, -4, 2, 8,
    -9, 12, -5, -13,  0, 7, 2, 12,  -1, 2, 1, 7,  5, 11, 7, -9,
    3, 5, 6, -8,  -13, -4, -8, 9,  -5, 9, -3, -3,  -4, -7, -3, -12,
    6, 5, 8, 0,  -7, 6, -6, 12,  -13, 6, -5, -2,  1, -10, 3, 10,
    4, 1, 8, -4,  -2, -2, 2, -13,  2, -12, 12, 12,  -2, -13, 0, -6,
    4, 1, 9, 3,  -6, -10, -3, -5,  -3, -13, -1, 1,  7, 5, 12, -11,
    4, -2, 5, -7,  -13, 9, -9, -5,  7, 1, 8, 6,  7, -8, 7, 6,
    -7, -4, -7, 1,  -8, 11, -7, -8,  -13, 6, -12, -8,  2, 4, 3, 9,
    10, -5, 12, 3,  -6, -5, -6, 7,  8, -3, 9, -8,  2, -12, 2, 8,
    -11, -2, -10, 3,  -12, -13, -7, -9,  -11, 0, -10, -5,  5, -3, 11, 8,
    -2, -13, -1, 12,  -1, -8, 0, 9,  -13, -11, -12, -5,  -10, -2, -10, 11,
    -3, 9, -2, -13,  2, -3, 3, 2,  -9, -13, -4, 0,  -4, 6, -3, -10,
    -4, 12, -2, -7,  -6, -11, -4, 9,  6, -3, 6, 11,  -13, 11, -5, 5,
    11, 11, 12, 6,  7, -5, 12, -2,  -1, 12, 0, 7,  -4, -8, -3, -2,
    -7, 1, -6, 7,  -13, -12, -8, -13,  -7, -2, -6, -8,  -8, 5, -6, -9,
    -5, -1, -4, 5,  -13, 7, -8, 10,  1, 5, 5, -13,  1, 0, 10, -13,
    9, 12, 10, -1,  5, -8, 10, -9,  -1, 11, 1, -13,  -9, -3, -6, 2,
    -1, -10, 1, 12,  -13, 1, -8, -10,  8, -11, 10, -6,  2, -13, 3, -6,
    7, -13, 12, -9,  -10, -10, -5, -7,  -10, -8, -8, -13,  4, -6, 8, 5,
    3, 12, 8, -13,  -4, 2, -3, -3,  5, -13, 10, -12,  4, -13, 5, -1,
    -9, 9, -4, 3,  0, 3, 3, -9,  -12, 1, -6, 1,  3, 2, 4, -8,
    -10, -10, -10, 9,  8, -13, 12, 12,  -8, -12, -6, -5,  2, 2, 3, 7,
    10, 6, 11, -8,  6, 8, 8, -12,  -7, 10, -6, 5,  -3, -9, -3, 9,
    -1, -13, -1, 5,  -3, -7, -3, 4,  -8, -2, -8, 3,  4, 2, 12, 12,
    2, -5, 3, 11,  6, -9, 11, -13,  3, -1, 7, 12,  11, -1, 12, 4,
    -3, 0, -3, 6,  4, -11, 4, 12,  2, -4, 2, 1,  -10, -6, -8, 1,
    -13, 7, -11, 1,  -13, 12, -11, -13,  6, 0, 11, -13,  0, -1, 1, 4,
    -13, 3, -9, -2,  -9, 8, -6, -3,  -13, -6, -8, -2,  5, -9, 8, 10,
    2, 7, 3, -9,  -1, -6, -1, -1,  9, 5, 11, -2,  11, -3, 12, -8,
    3, 0, 3, 5,  -1, 4, 0, 10,  3, -6, 4, 5,  -13, 0, -10, 5,
    5, 8, 12, 11,  8, 9, 9, -6,  7, -4, 8, -12,  -10, 4, -10, 9,
    7, 3, 12, 4,  9, -7, 10, -2,  7, 0, 12, -2,  -1, -6, 0, -11,
};
// clang-format on

namespace {

constexpr int kPoints = 512;

// Nearest integer, halves away from zero: the result of lroundf, without the library call, in a
// form the compiler can vectorise. v - trunc(v) is exact in float.
struct NearestRounding {
    static int round(float v) {
        const int whole = static_cast<int>(v);
        const float fraction = v - static_cast<float>(whole);
        return whole + (fraction >= 0.5f ? 1 : 0) - (fraction <= -0.5f ? 1 : 0);
    }
};

// Adds one half and truncates toward zero.
struct HalfUpTruncation {
    static int round(float v) { return static_cast<int>(v + 0.5f); }
};

// The pattern's points as floats, x and y apart: point 2k is the first of test k, 2k + 1 the
// second.
struct PatternPoints {
    PatternPoints() {
        for (int i = 0; i < kPoints; ++i) {
            x[i] = static_cast<float>(pattern[2 * i]);
            y[i] = static_cast<float>(pattern[2 * i + 1]);
        }
    }
    float x[kPoints];
    float y[kPoints];
};

const PatternPoints& patternPoints() {
    static const PatternPoints points;
    return points;
}

// m10 and m01 over the circular patch centred on `centre`. Each row pair +-v contributes
// v * (sum of row +v - sum of row -v) to m01.
void patchMoments(const unsigned char* centre, std::ptrdiff_t width, int& m10, int& m01) {
    int sumX = 0;
    for (int u = -15; u <= 15; ++u) {
        sumX += u * centre[u];
    }
    int sumY = 0;
    for (int v = 1; v <= 15; ++v) {
        const unsigned char* below = centre + v * width;
        const unsigned char* above = centre - v * width;
        const int halfWidth = umax[v];
        int difference = 0;
        for (int u = -halfWidth; u <= halfWidth; ++u) {
            const int b = below[u];
            const int a = above[u];
            difference += b - a;
            sumX += u * (b + a);
        }
        sumY += v * difference;
    }
    m10 = sumX;
    m01 = sumY;
}

template <typename Rounding>
void describe(unsigned char const* image, float* responseMap, float* responses, unsigned short* corners,
              unsigned short* scaledCorners, unsigned int* descriptors, float scaleX, float scaleY, float* angles,
              int count, int width) {
    const std::ptrdiff_t w = width;
    const PatternPoints& points = patternPoints();
    for (int i = 0; i < count; ++i) {
        const int x = corners[2 * i];
        const int y = corners[2 * i + 1];
        const unsigned char* centre = image + y * w + x;

        int m10 = 0;
        int m01 = 0;
        patchMoments(centre, w, m10, m01);
        const float angle = orb_angle(m10, m01);
        angles[i] = angle;

        float sine = 0.0f;
        float cosine = 0.0f;
        ::sincosf(angle * 0.017453292f, &sine, &cosine);

        // Offsets of the rotated points from the centre, all 512 at once.
        int offsets[kPoints];
        for (int k = 0; k < kPoints; ++k) {
            const float rx = cosine * points.x[k] - sine * points.y[k];
            const float ry = sine * points.x[k] + cosine * points.y[k];
            offsets[k] = Rounding::round(ry) * width + Rounding::round(rx);
        }

        unsigned int* words = descriptors + 8 * i;
        for (int j = 0; j < 8; ++j) {
            uint32_t word = 0;
            for (int bit = 0; bit < 32; ++bit) {
                const int test = 32 * j + bit;
                if (centre[offsets[2 * test]] < centre[offsets[2 * test + 1]]) {
                    // Test 32j + 8g + b sits in byte g, which is the word's byte 3 - g.
                    const int group = bit / 8;
                    word |= 1u << (24 - 8 * group + bit % 8);
                }
            }
            words[j] = word;
        }

        scaledCorners[2 * i] = static_cast<unsigned short>(static_cast<int>(static_cast<float>(x) * scaleX));
        scaledCorners[2 * i + 1] = static_cast<unsigned short>(static_cast<int>(static_cast<float>(y) * scaleY));
        responses[i] = responseMap[y * w + x];
    }
}

}  // namespace

HWY_EXPORT(DescribeCorners);

float orb_angle(int m10, int m01) {
    const float ax = std::fabs(static_cast<float>(m10));
    const float ay = std::fabs(static_cast<float>(m01));
    const auto arctangent = [](float a) {
        const float a2 = a * a;
        return (((-2.5397246f * a2 + 8.9140005f) * a2 - 18.667446f) * a2 + 57.283627f) * a;
    };
    float theta = 0.0f;
    if (ax >= ay) {
        theta = arctangent(ay / (ax + 2.220446e-16f));
    } else {
        theta = 90.0f - arctangent(ax / (ay + 2.220446e-16f));
    }
    if (m10 < 0) {
        theta = 180.0f - theta;
    }
    if (m01 < 0) {
        theta = 360.0f - theta;
    }
    return theta;
}

namespace reference {

void orb_descriptors(unsigned char const* image, float* responseMap, float* responses, unsigned short* corners,
                     unsigned short* scaledCorners, unsigned int* descriptors, float scaleX, float scaleY,
                     float* angles, int count, int width) {
    describe<NearestRounding>(image, responseMap, responses, corners, scaledCorners, descriptors, scaleX, scaleY,
                              angles, count, width);
}

void orb_descriptors_wrong_rounding(unsigned char const* image, float* responseMap, float* responses,
                                    unsigned short* corners, unsigned short* scaledCorners, unsigned int* descriptors,
                                    float scaleX, float scaleY, float* angles, int count, int width) {
    describe<HalfUpTruncation>(image, responseMap, responses, corners, scaledCorners, descriptors, scaleX, scaleY,
                               angles, count, width);
}

}  // namespace reference

void orb_descriptors(unsigned char const* image, float* responseMap, float* responses, unsigned short* corners,
                     unsigned short* scaledCorners, unsigned int* descriptors, float scaleX, float scaleY,
                     float* angles, int count, int width) {
    HWY_DYNAMIC_DISPATCH(DescribeCorners)(image, responseMap, responses, corners, scaledCorners, descriptors, scaleX,
                                          scaleY, angles, count, width, false);
}

void orb_descriptors_wrong_rounding(unsigned char const* image, float* responseMap, float* responses,
                                    unsigned short* corners, unsigned short* scaledCorners, unsigned int* descriptors,
                                    float scaleX, float scaleY, float* angles, int count, int width) {
    HWY_DYNAMIC_DISPATCH(DescribeCorners)(image, responseMap, responses, corners, scaledCorners, descriptors, scaleX,
                                          scaleY, angles, count, width, true);
}

}  // namespace cmp
#endif  // HWY_ONCE
