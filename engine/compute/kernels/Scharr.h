#pragma once

namespace cmp {

// Scharr gradients of an 8-bit image, unscaled (-4080 ... 4080), into two planes:
// dx = 3 s(x+1, y-1) + 10 s(x+1, y) + 3 s(x+1, y+1) - (the same of column x-1), right minus left;
// dy = 3 s(x-1, y+1) + 10 s(x, y+1) + 3 s(x+1, y+1) - (the same of row y-1), bottom minus top.
// Writes rows 1 to height-4 and columns 1 to width-4 of both planes only; nothing when either
// size is below 5. Rows are `width` elements apart; no buffer may overlap another.
void scharr(unsigned char const* src, short* dx, short* dy, int width, int height);

// The scalar definition, over columns `firstColumn` to width-4 of the window only (1: the whole
// window). The kernel above is vectorised for this machine and gives these results bit for bit.
namespace reference {
void scharr(unsigned char const* src, short* dx, short* dy, int width, int height, int firstColumn = 1);
}  // namespace reference

}  // namespace cmp
