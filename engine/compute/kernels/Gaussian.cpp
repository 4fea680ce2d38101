#include "engine/compute/kernels/Gaussian.h"

// Compiled once per instruction set (hwy/foreach_target.h includes this file again for each).
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/compute/kernels/Gaussian.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include <algorithm>
#include <cstdint>

#ifndef OVRIX_GAUSSIAN_SHARED
#define OVRIX_GAUSSIAN_SHARED
namespace cmp {
namespace {
// Columns per strip: the vertical sums of one strip (plus its four border columns) live on the
// stack, so the kernel allocates nothing.
constexpr int kStrip = 512;

// Output columns first ... first + count - 1 of the row whose five source rows start at `r0`,
// in plain integers; `vertical` has room for count + 4 sums.
inline void smoothStrip(const unsigned char* r0, int width, unsigned char* out, int first, int count,
                        uint16_t* vertical) {
    const unsigned char* r1 = r0 + width;
    const unsigned char* r2 = r1 + width;
    const unsigned char* r3 = r2 + width;
    const unsigned char* r4 = r3 + width;
    // Vertical sums of columns first-2 ... first+count+1 (at most 16 * 255).
    const int base = first - 2;
    for (int i = 0; i < count + 4; ++i) {
        const int c = base + i;
        vertical[i] = static_cast<uint16_t>(r0[c] + 4 * r1[c] + 6 * r2[c] + 4 * r3[c] + r4[c]);
    }
    for (int i = 0; i < count; ++i) {
        const uint32_t t =
            vertical[i] + 4u * vertical[i + 1] + 6u * vertical[i + 2] + 4u * vertical[i + 3] + vertical[i + 4];
        out[first + i] = static_cast<unsigned char>(t >> 8);
    }
}
}  // namespace
}  // namespace cmp
#endif

HWY_BEFORE_NAMESPACE();
namespace cmp {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR

// Every sum fits 16 bits: a vertical sum is at most 16 * 255 and the full one 256 * 255, so
// both passes run in unsigned 16-bit lanes with the scalar formula's exact integers. A row's
// last vector ends at the row's end and writes again what the one before it wrote, with the
// same values.
void Gaussian5x5(unsigned char* src, unsigned char* dst, int width, int height) {
    if (width < 5 || height < 5) {
        return;
    }
    const hn::ScalableTag<uint16_t> d16;
    const hn::RebindToSigned<decltype(d16)> di16;
    const hn::Rebind<uint8_t, decltype(d16)> d8;
    const int lanes = static_cast<int>(hn::Lanes(d16));
    HWY_ALIGN uint16_t vertical[kStrip + 4];
    const auto load = [&](const unsigned char* p) { return hn::PromoteTo(d16, hn::LoadU(d8, p)); };
    for (int y = 2; y <= height - 3; ++y) {
        const unsigned char* r0 = src + static_cast<long>(y - 2) * width;
        const unsigned char* r1 = r0 + width;
        const unsigned char* r2 = r1 + width;
        const unsigned char* r3 = r2 + width;
        const unsigned char* r4 = r3 + width;
        unsigned char* out = dst + static_cast<long>(y) * width;
        for (int first = 2; first <= width - 3; first += kStrip) {
            const int count = std::min(kStrip, width - 2 - first);
            const int base = first - 2;
            // Vertical sums of columns base ... base + count + 3.
            const int columns = count + 4;
            if (count < lanes) {
                // A strip's tail narrower than a vector.
                smoothStrip(r0, width, out, first, count, vertical);
                continue;
            }
            for (int i = 0;; i += lanes) {
                const int at = std::min(i, columns - lanes);
                const int c = base + at;
                const auto middle = load(r2 + c);
                const auto v = hn::Add(hn::Add(hn::Add(load(r0 + c), load(r4 + c)),
                                               hn::ShiftLeft<2>(hn::Add(load(r1 + c), load(r3 + c)))),
                                       hn::Add(hn::ShiftLeft<2>(middle), hn::ShiftLeft<1>(middle)));
                hn::StoreU(v, d16, vertical + at);
                if (at + lanes >= columns) {
                    break;
                }
            }
            for (int i = 0;; i += lanes) {
                const int at = std::min(i, count - lanes);
                const auto v2 = hn::LoadU(d16, vertical + at + 2);
                const auto t = hn::Add(hn::Add(hn::Add(hn::LoadU(d16, vertical + at), hn::LoadU(d16, vertical + at + 4)),
                                               hn::ShiftLeft<2>(hn::Add(hn::LoadU(d16, vertical + at + 1),
                                                                        hn::LoadU(d16, vertical + at + 3)))),
                                       hn::Add(hn::ShiftLeft<2>(v2), hn::ShiftLeft<1>(v2)));
                // At most 255 after the shift: the signed lanes narrow without saturating.
                hn::StoreU(hn::DemoteTo(d8, hn::BitCast(di16, hn::ShiftRight<8>(t))), d8, out + first + at);
                if (at + lanes >= count) {
                    break;
                }
            }
        }
    }
}

#else

void Gaussian5x5(unsigned char* src, unsigned char* dst, int width, int height) {
    reference::gaussian_reference(src, dst, width, height);
}

#endif

}  // namespace HWY_NAMESPACE
}  // namespace cmp
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace cmp {

HWY_EXPORT(Gaussian5x5);

void gaussian_reference(unsigned char* src, unsigned char* dst, int width, int height) {
    HWY_DYNAMIC_DISPATCH(Gaussian5x5)(src, dst, width, height);
}

namespace reference {

void gaussian_reference(unsigned char* src, unsigned char* dst, int width, int height) {
    if (width < 5 || height < 5) {
        return;
    }
    uint16_t vertical[kStrip + 4];
    for (int y = 2; y <= height - 3; ++y) {
        for (int first = 2; first <= width - 3; first += kStrip) {
            smoothStrip(src + static_cast<long>(y - 2) * width, width, dst + static_cast<long>(y) * width, first,
                        std::min(kStrip, width - 2 - first), vertical);
        }
    }
}

}  // namespace reference
}  // namespace cmp
#endif  // HWY_ONCE
