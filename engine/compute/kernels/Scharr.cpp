#include "engine/compute/kernels/Scharr.h"

namespace cmp {

void scharr(unsigned char const* src, short* dx, short* dy, int width, int height) {
    if (width < 5 || height < 5) {
        return;
    }
    for (int y = 1; y <= height - 4; ++y) {
        const unsigned char* above = src + static_cast<long>(y - 1) * width;
        const unsigned char* row = above + width;
        const unsigned char* below = row + width;
        short* outX = dx + static_cast<long>(y) * width;
        short* outY = dy + static_cast<long>(y) * width;
        for (int x = 1; x <= width - 4; ++x) {
            outX[x] = static_cast<short>(3 * above[x + 1] + 10 * row[x + 1] + 3 * below[x + 1] - 3 * above[x - 1] -
                                         10 * row[x - 1] - 3 * below[x - 1]);
            outY[x] = static_cast<short>(3 * below[x - 1] + 10 * below[x] + 3 * below[x + 1] - 3 * above[x - 1] -
                                         10 * above[x] - 3 * above[x + 1]);
        }
    }
}

}  // namespace cmp
