#include "engine/compute/kernels/Laplacian.h"

namespace cmp {

void laplacian(unsigned char const* src, short* dst, int width, int height) {
    if (width < 5 || height < 5) {
        return;
    }
    for (int y = 1; y <= height - 4; ++y) {
        const unsigned char* above = src + static_cast<long>(y - 1) * width;
        const unsigned char* row = above + width;
        const unsigned char* below = row + width;
        short* out = dst + static_cast<long>(y) * width;
        for (int x = 1; x <= width - 4; ++x) {
            out[x] = static_cast<short>(above[x] + row[x - 1] + row[x + 1] + below[x] - 4 * row[x]);
        }
    }
}

}  // namespace cmp
