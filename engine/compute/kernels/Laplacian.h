#pragma once

namespace cmp {

// 4-neighbour Laplacian of an 8-bit image, unscaled (-1020 ... 1020):
// dst(x, y) = s(x, y-1) + s(x-1, y) + s(x+1, y) + s(x, y+1) - 4 s(x, y).
// Writes rows 1 to height-4 and columns 1 to width-4 only (the last two interior rows and
// columns keep their contents); nothing when either size is below 5. Rows are `width`
// elements apart in both buffers, which must not overlap.
void laplacian(unsigned char const* src, short* dst, int width, int height);

// The scalar definition, over columns `firstColumn` to width-4 of the window only (1: the whole
// window). The kernel above is vectorised for this machine and gives these results bit for bit.
namespace reference {
void laplacian(unsigned char const* src, short* dst, int width, int height, int firstColumn = 1);
}  // namespace reference

}  // namespace cmp
