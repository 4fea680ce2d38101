#include "engine/compute/kernels/Scharr.h"

// Compiled once per instruction set (hwy/foreach_target.h includes this file again for each).
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/compute/kernels/Scharr.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include <cstdint>

HWY_BEFORE_NAMESPACE();
namespace cmp {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR

// A vector of columns per step in signed 16-bit lanes (both gradients lie in -4080 ... 4080);
// the columns after the last whole step are left to the scalar definition.
void Scharr(unsigned char const* src, short* dx, short* dy, int width, int height) {
    if (width < 5 || height < 5) {
        return;
    }
    const hn::ScalableTag<int16_t> d16;
    const hn::Rebind<uint8_t, decltype(d16)> d8;
    const int step = static_cast<int>(hn::Lanes(d16));
    const int last = width - 4;
    const auto three = hn::Set(d16, 3);
    const auto ten = hn::Set(d16, 10);
    int done = 1;
    for (int y = 1; y <= height - 4; ++y) {
        const unsigned char* above = src + static_cast<long>(y - 1) * width;
        const unsigned char* row = above + width;
        const unsigned char* below = row + width;
        short* outX = dx + static_cast<long>(y) * width;
        short* outY = dy + static_cast<long>(y) * width;
        const auto load = [&](const unsigned char* p) { return hn::PromoteTo(d16, hn::LoadU(d8, p)); };
        int x = 1;
        for (; x + step - 1 <= last; x += step) {
            const auto aboveLeft = load(above + x - 1);
            const auto aboveRight = load(above + x + 1);
            const auto belowLeft = load(below + x - 1);
            const auto belowRight = load(below + x + 1);
            // Right minus left: 3 (corners) + 10 (middle row).
            const auto cornersX = hn::Sub(hn::Add(aboveRight, belowRight), hn::Add(aboveLeft, belowLeft));
            const auto middleX = hn::Sub(load(row + x + 1), load(row + x - 1));
            hn::StoreU(hn::Add(hn::Mul(cornersX, three), hn::Mul(middleX, ten)), d16, outX + x);
            // Bottom minus top: 3 (corners) + 10 (middle column).
            const auto cornersY = hn::Sub(hn::Add(belowLeft, belowRight), hn::Add(aboveLeft, aboveRight));
            const auto middleY = hn::Sub(load(below + x), load(above + x));
            hn::StoreU(hn::Add(hn::Mul(cornersY, three), hn::Mul(middleY, ten)), d16, outY + x);
        }
        done = x;
    }
    reference::scharr(src, dx, dy, width, height, done);
}

#else

void Scharr(unsigned char const* src, short* dx, short* dy, int width, int height) {
    reference::scharr(src, dx, dy, width, height);
}

#endif

}  // namespace HWY_NAMESPACE
}  // namespace cmp
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace cmp {

HWY_EXPORT(Scharr);

void scharr(unsigned char const* src, short* dx, short* dy, int width, int height) {
    HWY_DYNAMIC_DISPATCH(Scharr)(src, dx, dy, width, height);
}

namespace reference {

void scharr(unsigned char const* src, short* dx, short* dy, int width, int height, int firstColumn) {
    if (width < 5 || height < 5) {
        return;
    }
    for (int y = 1; y <= height - 4; ++y) {
        const unsigned char* above = src + static_cast<long>(y - 1) * width;
        const unsigned char* row = above + width;
        const unsigned char* below = row + width;
        short* outX = dx + static_cast<long>(y) * width;
        short* outY = dy + static_cast<long>(y) * width;
        for (int x = firstColumn; x <= width - 4; ++x) {
            outX[x] = static_cast<short>(3 * above[x + 1] + 10 * row[x + 1] + 3 * below[x + 1] - 3 * above[x - 1] -
                                         10 * row[x - 1] - 3 * below[x - 1]);
            outY[x] = static_cast<short>(3 * below[x - 1] + 10 * below[x] + 3 * below[x + 1] - 3 * above[x - 1] -
                                         10 * above[x] - 3 * above[x + 1]);
        }
    }
}

}  // namespace reference
}  // namespace cmp
#endif  // HWY_ONCE
