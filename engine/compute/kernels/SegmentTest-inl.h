// The 9-of-16 segment test on a vector of pixels at once, for kernels compiled once per
// instruction set: include it from such a file (one that includes hwy/foreach_target.h) after
// hwy/highway.h, and call it from within that file's per-target namespace on targets with
// vectors. Every instruction set decides as the test in int arithmetic does.

// Included once per instruction set, as Highway's per-target headers are.
#if defined(OVRIX_SEGMENT_TEST_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef OVRIX_SEGMENT_TEST_INL_H_
#undef OVRIX_SEGMENT_TEST_INL_H_
#else
#define OVRIX_SEGMENT_TEST_INL_H_
#endif

#include <hwy/highway.h>

#include <cstdint>
#include <cstring>

HWY_BEFORE_NAMESPACE();
namespace cmp {
namespace HWY_NAMESPACE {

#if HWY_TARGET != HWY_SCALAR

// The lanes of the vector of centres at `p`, from lane `firstLane` on, that have nine
// consecutive ring pixels (`ringPixels(k)`, k = 0 ... 15 in cyclic order, gives the vector of
// the k-th ring pixel of each centre) all darker than
// centre - threshold or all brighter than centre + threshold, as a bit mask; `threshold` is the
// threshold in every lane, within 0..255.
//
// Classes in saturating bytes: v < c - t is v < max(c - t, 0), which for c - t < 0 holds for no
// pixel, as in int arithmetic; likewise v > min(c + t, 255). A run of nine covers one of the
// ring pixels 0 and 8 and one of 4 and 12, so a vector without such a lane is done after four
// loads, and four consecutive even-numbered ones, so one without those is done after eight. Each
// ring pixel's class is a byte, bit 0 darker and bit 1 brighter (a pixel
// is never both), and runs are found for both kinds at once by ANDs of shifted windows: pairs,
// fours, eights, then two eights one pixel apart.
//
// With `kEvenRunExit` false the second early exit (after the even-numbered pixels) is left out
// and every vector that passes the first goes through the whole test: the result is the same,
// as the exit only skips work whose result would be 0. Where most vectors pass it (densely
// textured images, or pyramid levels whose threshold keeps many corners) the branch is hard to
// predict and costs more than the work it skips.
template <bool kEvenRunExit = true, class D, class RingPixels>
HWY_INLINE std::uint64_t SegmentTestLanes(D d8, const std::uint8_t* HWY_RESTRICT p, RingPixels ringPixels,
                                          hwy::HWY_NAMESPACE::Vec<D> threshold, int firstLane) {
    namespace hn = hwy::HWY_NAMESPACE;
    using V = hn::Vec<D>;
    const auto zero = hn::Zero(d8);
    const auto one = hn::Set(d8, 1);
    const auto centre = hn::LoadU(d8, p);
    const auto low = hn::SaturatedSub(centre, threshold);
    const auto high = hn::SaturatedAdd(centre, threshold);
    const auto dark = [&](V v) { return hn::SaturatedSub(low, v); };
    const auto bright = [&](V v) { return hn::SaturatedSub(v, high); };
    // Bit 0 darker, bit 1 brighter.
    const auto classes = [&](V darkness, V brightness) {
        const auto brighter = hn::Min(brightness, one);
        return hn::Or(hn::Min(darkness, one), hn::Add(brighter, brighter));
    };
    // Some kind in pixel 0 or 8 and in pixel 4 or 12: the amounts by which they are darker or
    // brighter, whose minimum is not zero where both are.
    V darkness[4];
    V brightness[4];
    for (int i = 0; i < 4; ++i) {
        const auto v = ringPixels(4 * i);
        darkness[i] = dark(v);
        brightness[i] = bright(v);
    }
    const auto darkPossible = hn::Min(hn::Or(darkness[0], darkness[2]), hn::Or(darkness[1], darkness[3]));
    const auto brightPossible = hn::Min(hn::Or(brightness[0], brightness[2]), hn::Or(brightness[1], brightness[3]));
    if (hn::AllTrue(d8, hn::Eq(hn::Or(darkPossible, brightPossible), zero))) {
        return 0;
    }
    V r[16];
    for (int i = 0; i < 4; ++i) {
        r[4 * i] = classes(darkness[i], brightness[i]);
    }
    // A run of nine also covers four consecutive even-numbered pixels.
    for (int k = 2; k < 16; k += 4) {
        const auto v = ringPixels(k);
        r[k] = classes(dark(v), bright(v));
    }
    if constexpr (kEvenRunExit) {
        V evenPairs[8];
        for (int k = 0; k < 16; k += 2) {
            evenPairs[k / 2] = hn::And(r[k], r[(k + 2) & 15]);
        }
        auto evenFour = zero;
        for (int j = 0; j < 8; ++j) {
            evenFour = hn::Or(evenFour, hn::And(evenPairs[j], evenPairs[(j + 2) & 7]));
        }
        if (hn::AllTrue(d8, hn::Eq(evenFour, zero))) {
            return 0;
        }
    }
    for (int k = 1; k < 16; k += 2) {
        const auto v = ringPixels(k);
        r[k] = classes(dark(v), bright(v));
    }
    V two[16];
    for (int k = 0; k < 16; ++k) {
        two[k] = hn::And(r[k], r[(k + 1) & 15]);
    }
    V four[16];
    for (int k = 0; k < 16; ++k) {
        four[k] = hn::And(two[k], two[(k + 2) & 15]);
    }
    // Runs of eight, then of nine as two runs of eight one pixel apart: once the fours are
    // made, neither the classes nor the pairs are needed any more, so fewer vectors are live.
    V eight[16];
    for (int k = 0; k < 16; ++k) {
        eight[k] = hn::And(four[k], four[(k + 4) & 15]);
    }
    auto nine = zero;
    for (int k = 0; k < 16; ++k) {
        nine = hn::Or(nine, hn::And(eight[k], eight[(k + 1) & 15]));
    }
    std::uint8_t bits[8] = {};
    hn::StoreMaskBits(d8, hn::Ne(nine, zero), bits);
    std::uint64_t found = 0;
    std::memcpy(&found, bits, sizeof bits);
    return firstLane > 0 ? found & ~((std::uint64_t{1} << firstLane) - 1) : found;
}

// The same with the ring given as 16 offsets from the centre.
template <class D, typename Offset>
HWY_INLINE std::uint64_t SegmentTestLanes(D d8, const std::uint8_t* HWY_RESTRICT p, const Offset* HWY_RESTRICT ring,
                                          hwy::HWY_NAMESPACE::Vec<D> threshold, int firstLane) {
    return SegmentTestLanes(
        d8, p, [&](int k) { return hwy::HWY_NAMESPACE::LoadU(d8, p + ring[k]); }, threshold, firstLane);
}

#endif

}  // namespace HWY_NAMESPACE
}  // namespace cmp
HWY_AFTER_NAMESPACE();

#endif  // OVRIX_SEGMENT_TEST_INL_H_
