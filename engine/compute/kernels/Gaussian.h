#pragma once

namespace cmp {

// 5x5 binomial smoothing of an 8-bit image (rows `width` bytes apart in both buffers):
// dst(x, y) = (sum of the 5x5 neighbourhood weighted by (1 4 6 4 1) x (1 4 6 4 1)) >> 8,
// truncated. Writes rows and columns 2 to size-3 only; nothing when either size is below 5.
// `src` and `dst` must not overlap. Vectorised for this machine; the results are those of the
// scalar definition below, bit for bit.
void gaussian_reference(unsigned char* src, unsigned char* dst, int width, int height);

namespace reference {
void gaussian_reference(unsigned char* src, unsigned char* dst, int width, int height);
}  // namespace reference

}  // namespace cmp
