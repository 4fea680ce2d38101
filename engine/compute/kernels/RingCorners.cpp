// Compiled once per instruction set the vector library targets; the best one the machine
// supports is picked at the first call.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/compute/kernels/RingCorners.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include "engine/compute/kernels/SegmentTest-inl.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#ifndef OVRIX_RING_CORNERS_SHARED
#define OVRIX_RING_CORNERS_SHARED
namespace cmp {
namespace {

// Whether the 16-bit ring mask holds 9 consecutive set bits, read cyclically.
inline bool hasRunOfNine(std::uint32_t ring) {
    const std::uint32_t twice = ring | (ring << 16);
    std::uint32_t run = twice & (twice >> 1);
    run &= run >> 2;
    run &= run >> 4;
    return (run & (twice >> 8)) != 0;
}

// The test pixel by pixel: rows narrower than a vector, thresholds outside a byte, and machines
// without vectors.
int scalarRow(const unsigned char* row, const int* ring, int first, int end, int threshold, int* columns) {
    int count = 0;
    for (int x = first; x < end; ++x) {
        const unsigned char* p = row + x;
        const int brighter = *p + threshold;
        const int darker = *p - threshold;
        std::uint32_t bright = 0;
        std::uint32_t dark = 0;
        for (int i = 0; i < 16; ++i) {
            const int v = p[ring[i]];
            bright |= static_cast<std::uint32_t>(v > brighter) << i;
            dark |= static_cast<std::uint32_t>(v < darker) << i;
        }
        if (hasRunOfNine(bright) || hasRunOfNine(dark)) {
            columns[count++] = x;
        }
    }
    return count;
}

}  // namespace
}  // namespace cmp
#endif  // OVRIX_RING_CORNERS_SHARED

HWY_BEFORE_NAMESPACE();
namespace cmp {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR

int RingCorners916(const unsigned char* row, const int* ring, int first, int end, int threshold, int* columns) {
    return scalarRow(row, ring, first, end, threshold, columns);
}

#else

// A vector of candidates at a time.
int RingCorners916(const unsigned char* HWY_RESTRICT row, const int* HWY_RESTRICT ring, int first, int end,
                   int threshold, int* HWY_RESTRICT columns) {
    const hn::ScalableTag<std::uint8_t> d8;
    const int lanes = static_cast<int>(hn::Lanes(d8));
    if (threshold < 0 || threshold > 255 || end - first < lanes) {
        return scalarRow(row, ring, first, end, threshold, columns);
    }
    const auto tv = hn::Set(d8, static_cast<std::uint8_t>(threshold));

    int count = 0;
    for (int x = first; x < end; x += lanes) {
        // The last vector ends at the row's end and skips the lanes already tested.
        const int start = std::min(x, end - lanes);
        std::uint64_t found = SegmentTestLanes(d8, row + start, ring, tv, x - start);
        while (found != 0) {
            columns[count++] = start + __builtin_ctzll(found);
            found &= found - 1;
        }
    }
    return count;
}

#endif

// Lanes are pixels: each lane runs the windowed minima of its own ring, 16 vectors of
// differences a direction, the ring's cyclic order read through the vectors' indices.
void RingStrengths916(const unsigned char* HWY_RESTRICT image, const int* HWY_RESTRICT ring,
                      const std::ptrdiff_t* HWY_RESTRICT positions, int count, int* HWY_RESTRICT strengths) {
    const hn::ScalableTag<std::int16_t> d16;
    using V = hn::Vec<decltype(d16)>;
    const int lanes = static_cast<int>(hn::Lanes(d16));
    // Lanes past the last pixel of a short batch keep what they held; they are never stored.
    HWY_ALIGN std::int16_t differences[16 * (HWY_MAX_BYTES / 2)] = {};
    HWY_ALIGN std::int16_t strongest[HWY_MAX_BYTES / 2];
    for (int first = 0; first < count; first += lanes) {
        const int n = std::min(lanes, count - first);
        for (int lane = 0; lane < n; ++lane) {
            const unsigned char* p = image + positions[first + lane];
            const int centre = *p;
            for (int k = 0; k < 16; ++k) {
                differences[k * lanes + lane] = static_cast<std::int16_t>(p[ring[k]] - centre);
            }
        }
        auto best = hn::Set(d16, -255);
        for (int direction = 0; direction < 2; ++direction) {
            V one[16];
            V two[16];
            V four[16];
            for (int k = 0; k < 16; ++k) {
                const auto v = hn::Load(d16, differences + k * lanes);
                one[k] = direction == 0 ? v : hn::Neg(v);
            }
            for (int k = 0; k < 16; ++k) {
                two[k] = hn::Min(one[k], one[(k + 1) & 15]);
            }
            for (int k = 0; k < 16; ++k) {
                four[k] = hn::Min(two[k], two[(k + 2) & 15]);
            }
            for (int k = 0; k < 16; ++k) {
                const auto eight = hn::Min(four[k], four[(k + 4) & 15]);
                best = hn::Max(best, hn::Min(eight, one[(k + 8) & 15]));
            }
        }
        hn::Store(best, d16, strongest);
        for (int lane = 0; lane < n; ++lane) {
            strengths[first + lane] = strongest[lane];
        }
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace cmp
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include "engine/compute/kernels/RingCorners.h"

namespace cmp {

HWY_EXPORT(RingCorners916);
HWY_EXPORT(RingStrengths916);

int ring_corners_9_16(const unsigned char* row, const int* ring, int first, int end, int threshold, int* columns) {
    return HWY_DYNAMIC_DISPATCH(RingCorners916)(row, ring, first, end, threshold, columns);
}

void ring_strengths_9_16(const unsigned char* image, const int* ring, const std::ptrdiff_t* positions, int count,
                         int* strengths) {
    HWY_DYNAMIC_DISPATCH(RingStrengths916)(image, ring, positions, count, strengths);
}

}  // namespace cmp
#endif  // HWY_ONCE
