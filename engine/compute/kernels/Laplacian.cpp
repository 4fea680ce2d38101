#include "engine/compute/kernels/Laplacian.h"

// Compiled once per instruction set (hwy/foreach_target.h includes this file again for each).
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/compute/kernels/Laplacian.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include <cstdint>

HWY_BEFORE_NAMESPACE();
namespace cmp {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR

// A vector of columns per step in signed 16-bit lanes (every value lies in -1020 ... 1020); the
// columns after the last whole step are left to the scalar definition.
void Laplacian(unsigned char const* src, short* dst, int width, int height) {
    if (width < 5 || height < 5) {
        return;
    }
    const hn::ScalableTag<int16_t> d16;
    const hn::Rebind<uint8_t, decltype(d16)> d8;
    const int step = static_cast<int>(hn::Lanes(d16));
    const int last = width - 4;
    const auto four = hn::Set(d16, 4);
    int done = 1;
    for (int y = 1; y <= height - 4; ++y) {
        const unsigned char* above = src + static_cast<long>(y - 1) * width;
        const unsigned char* row = above + width;
        const unsigned char* below = row + width;
        short* out = dst + static_cast<long>(y) * width;
        const auto load = [&](const unsigned char* p) { return hn::PromoteTo(d16, hn::LoadU(d8, p)); };
        int x = 1;
        for (; x + step - 1 <= last; x += step) {
            const auto vertical = hn::Add(load(above + x), load(below + x));
            const auto sum = hn::Add(vertical, hn::Add(load(row + x - 1), load(row + x + 1)));
            hn::StoreU(hn::Sub(sum, hn::Mul(load(row + x), four)), d16, out + x);
        }
        done = x;
    }
    reference::laplacian(src, dst, width, height, done);
}

#else

void Laplacian(unsigned char const* src, short* dst, int width, int height) {
    reference::laplacian(src, dst, width, height);
}

#endif

}  // namespace HWY_NAMESPACE
}  // namespace cmp
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace cmp {

HWY_EXPORT(Laplacian);

void laplacian(unsigned char const* src, short* dst, int width, int height) {
    HWY_DYNAMIC_DISPATCH(Laplacian)(src, dst, width, height);
}

namespace reference {

void laplacian(unsigned char const* src, short* dst, int width, int height, int firstColumn) {
    if (width < 5 || height < 5) {
        return;
    }
    for (int y = 1; y <= height - 4; ++y) {
        const unsigned char* above = src + static_cast<long>(y - 1) * width;
        const unsigned char* row = above + width;
        const unsigned char* below = row + width;
        short* out = dst + static_cast<long>(y) * width;
        for (int x = firstColumn; x <= width - 4; ++x) {
            out[x] = static_cast<short>(above[x] + row[x - 1] + row[x + 1] + below[x] - 4 * row[x]);
        }
    }
}

}  // namespace reference
}  // namespace cmp
#endif  // HWY_ONCE
