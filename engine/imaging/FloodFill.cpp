/*
 * Clears in the mask the region 4-connected to a seed through source pixels of 255, walking a
 * vector of packed positions instead of recursing. Each pixel is cleared as it is pushed, so the
 * mask doubles as the visited set and no position is pushed twice.
 */
#include "engine/imaging/FloodFill.h"

#include <cstdint>
#include <vector>

namespace keldra {

namespace {

// Row in the high 32 bits, column in the low 32 bits.
std::uint64_t pack(int column, int row) {
    // Going through uint32 keeps each half within its own 32 bits, and the loop below splits them
    // back the same way.
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(row)) << 32) |
           static_cast<std::uint32_t>(column);
}

}  // namespace

void ir_floodFill(int x, int y, const Layer<unsigned char>& source, Layer<unsigned char>& mask) {
    const int width = source.width;
    const int height = source.height;
    // A smaller mask would be indexed past its edges by the walk over the source.
    if (x < 0 || y < 0 || x >= width || y >= height || mask.width < width || mask.height < height) {
        return;
    }
    if (*source.ptr(x, y) != 255 || *mask.ptr(x, y) == 0) {
        return;
    }
    *mask.ptr(x, y) = 0;
    std::vector<std::uint64_t> stack{pack(x, y)};
    const auto visit = [&](int column, int row) {
        if (*source.ptr(column, row) == 255 && *mask.ptr(column, row) != 0) {
            *mask.ptr(column, row) = 0;
            stack.push_back(pack(column, row));
        }
    };
    while (!stack.empty()) {
        const std::uint64_t position = stack.back();
        stack.pop_back();
        const int column = static_cast<int>(static_cast<std::uint32_t>(position));
        const int row = static_cast<int>(position >> 32);
        // These checks keep every neighbour inside the source, and so inside the mask as well.
        if (column > 0) {
            visit(column - 1, row);
        }
        if (column + 1 < width) {
            visit(column + 1, row);
        }
        if (row > 0) {
            visit(column, row - 1);
        }
        if (row + 1 < height) {
            visit(column, row + 1);
        }
    }
}

}  // namespace keldra
