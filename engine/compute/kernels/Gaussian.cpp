#include "engine/compute/kernels/Gaussian.h"

#include <algorithm>
#include <cstdint>

namespace cmp {

namespace {
// Columns per strip: the vertical sums of one strip (plus its four border columns) live on the
// stack, so the kernel allocates nothing and both passes vectorise.
constexpr int kStrip = 256;
}  // namespace

void gaussian_reference(unsigned char* src, unsigned char* dst, int width, int height) {
    if (width < 5 || height < 5) {
        return;
    }
    uint16_t vertical[kStrip + 4];
    for (int y = 2; y <= height - 3; ++y) {
        const unsigned char* r0 = src + static_cast<long>(y - 2) * width;
        const unsigned char* r1 = r0 + width;
        const unsigned char* r2 = r1 + width;
        const unsigned char* r3 = r2 + width;
        const unsigned char* r4 = r3 + width;
        unsigned char* out = dst + static_cast<long>(y) * width;
        for (int first = 2; first <= width - 3; first += kStrip) {
            const int count = std::min(kStrip, width - 2 - first);
            // Vertical sums of columns first-2 ... first+count+1 (at most 16 * 255).
            const int base = first - 2;
            for (int i = 0; i < count + 4; ++i) {
                const int c = base + i;
                vertical[i] = static_cast<uint16_t>(r0[c] + 4 * r1[c] + 6 * r2[c] + 4 * r3[c] + r4[c]);
            }
            for (int i = 0; i < count; ++i) {
                const uint32_t t = vertical[i] + 4u * vertical[i + 1] + 6u * vertical[i + 2] + 4u * vertical[i + 3] +
                                   vertical[i + 4];
                out[first + i] = static_cast<unsigned char>(t >> 8);
            }
        }
    }
}

}  // namespace cmp
