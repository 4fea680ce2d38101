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
// consecutive ring pixels (ring offsets `ring[0..15]` in cyclic order) all darker than
// centre - threshold or all brighter than centre + threshold, as a bit mask; `threshold` is the
// threshold in every lane, within 0..255.
//
// Classes in saturating bytes: v < c - t is v < max(c - t, 0), which for c - t < 0 holds for no
// pixel, as in int arithmetic; likewise v > min(c + t, 255). A run of nine covers one of the
// ring pixels 0 and 8 and one of 4 and 12, so a vector without such a lane is done after four
// loads; one with fewer than nine of a kind in every lane is done before the runs are counted.
template <class D, typename Offset>
HWY_INLINE std::uint64_t SegmentTestLanes(D d8, const std::uint8_t* HWY_RESTRICT p, const Offset* HWY_RESTRICT ring,
                                          hwy::HWY_NAMESPACE::Vec<D> threshold, int firstLane) {
    namespace hn = hwy::HWY_NAMESPACE;
    using V = hn::Vec<D>;
    const auto zero = hn::Zero(d8);
    const auto one = hn::Set(d8, 1);
    const auto eight = hn::Set(d8, 8);
    const auto centre = hn::LoadU(d8, p);
    const auto low = hn::SaturatedSub(centre, threshold);
    const auto high = hn::SaturatedAdd(centre, threshold);
    const auto dark = [&](V v) { return hn::SaturatedSub(low, v); };
    const auto bright = [&](V v) { return hn::SaturatedSub(v, high); };
    const auto c0 = hn::LoadU(d8, p + ring[0]);
    const auto c4 = hn::LoadU(d8, p + ring[4]);
    const auto c8 = hn::LoadU(d8, p + ring[8]);
    const auto c12 = hn::LoadU(d8, p + ring[12]);
    const auto darkPossible = hn::Min(hn::Or(dark(c0), dark(c8)), hn::Or(dark(c4), dark(c12)));
    const auto brightPossible = hn::Min(hn::Or(bright(c0), bright(c8)), hn::Or(bright(c4), bright(c12)));
    if (hn::AllTrue(d8, hn::Eq(hn::Or(darkPossible, brightPossible), zero))) {
        return 0;
    }
    V darkRing[16];
    V brightRing[16];
    auto darkCount = zero;
    auto brightCount = zero;
    for (int k = 0; k < 16; ++k) {
        const auto v = hn::LoadU(d8, p + ring[k]);
        darkRing[k] = hn::VecFromMask(d8, hn::Ne(dark(v), zero));
        brightRing[k] = hn::VecFromMask(d8, hn::Ne(bright(v), zero));
        darkCount = hn::Sub(darkCount, darkRing[k]);
        brightCount = hn::Sub(brightCount, brightRing[k]);
    }
    if (hn::AllTrue(d8, hn::Eq(hn::SaturatedSub(hn::Max(darkCount, brightCount), eight), zero))) {
        return 0;
    }
    // The longest run of each kind over 25 steps: 9 past the ring's end for runs that wrap.
    auto darkRun = zero;
    auto brightRun = zero;
    auto darkLongest = zero;
    auto brightLongest = zero;
    const auto step = [&](int k) {
        darkRun = hn::And(hn::Add(darkRun, one), darkRing[k]);
        brightRun = hn::And(hn::Add(brightRun, one), brightRing[k]);
        darkLongest = hn::Max(darkLongest, darkRun);
        brightLongest = hn::Max(brightLongest, brightRun);
    };
    for (int k = 0; k < 16; ++k) {
        step(k);
    }
    for (int k = 0; k < 9; ++k) {
        step(k);
    }
    const auto passes = hn::Ne(hn::SaturatedSub(hn::Max(darkLongest, brightLongest), eight), zero);
    std::uint8_t bits[8] = {};
    hn::StoreMaskBits(d8, passes, bits);
    std::uint64_t found = 0;
    std::memcpy(&found, bits, sizeof bits);
    return firstLane > 0 ? found & ~((std::uint64_t{1} << firstLane) - 1) : found;
}

#endif

}  // namespace HWY_NAMESPACE
}  // namespace cmp
HWY_AFTER_NAMESPACE();

#endif  // OVRIX_SEGMENT_TEST_INL_H_
