#pragma once

#include <cstddef>

namespace keldra {
template <typename T>
class ScaledSubImage;
}

namespace cmp {

// Corner kernels of the ORB pipelines, run on a smoothed 8-bit level (rows `width` bytes apart).
// Corner lists are pairs of unsigned 16-bit level coordinates, x then y.

// Sixteen-pixel circle of radius 3 around a candidate, y pointing down: index i has offset
// (kFastCircleX[i], kFastCircleY[i]).
inline constexpr int kFastCircleX[16] = {3, 3, 2, 1, 0, -1, -2, -3, -3, -3, -2, -1, 0, 1, 2, 3};
inline constexpr int kFastCircleY[16] = {0, -1, -2, -3, -3, -3, -2, -1, 0, 1, 2, 3, 3, 3, 2, 1};

// FAST corners: pixels with 9 contiguous circle pixels all darker than centre - threshold or all
// brighter than centre + threshold (strict, in signed 16-bit arithmetic).
//
// Candidates keep a border of 20 pixels inside the margins. With L8 and R8 the left and right
// margins truncated to multiples of 8: rows top+20 <= y < height-bottom-20; columns in blocks of
// eight, block m = L8+20+8m ... L8+27+8m for every m with L8+17+8m < width-R8-30. Corners are
// written in scan order (rows top to bottom, columns left to right). A negative margin counts
// as 0.
//
// With `mask`, the byte read through the view at (x, y) decides: with `nonZeroMask` a corner
// passes when the byte is not 0, otherwise when it is below 32 or at least 224.
//
// At most `capacity` corners are written; the scan stops when the array is full. Returns the
// number written.
int orb_fast(unsigned char const* image, unsigned short* corners, int threshold, int width, int height, int left,
             int right, int top, int bottom, keldra::ScaledSubImage<unsigned char> const* mask, bool nonZeroMask,
             std::size_t capacity);

// Harris-like score of each corner: the smaller eigenvalue of the 3x3-Sobel structure tensor
// summed over columns x-3 ... x+2 and rows y-3 ... y+3, scaled by (1 / (4 * 7 * 255))^2, written
// to responses[y * width + x]. Reads pixels x-10 ... x+5, y-4 ... y+4; no other entry is touched.
void orb_response(unsigned char const* image, unsigned short const* corners, float* responses, int count, int width);

// Orders `corners` in place by response, strongest first (equal responses in no fixed order),
// then keeps them in that order into `kept` up to `maxKept` (no limit when below 1). With a
// radius of 0 or more, a kept corner suppresses the square of that radius around it (clipped
// to the image) and suppressed corners are skipped; a negative radius suppresses nothing.
// `kept` needs room for `count` corners. Returns the number kept.
int orb_nonmax(unsigned short* corners, float const* responses, unsigned short* kept, int count, int radius, int width,
               int height, int maxKept);

// The selection of orb_nonmax (the same kept corners in the same order) with `corners` left as it
// is, in any order: the corners go into buckets by the leading bits of their responses, and a
// bucket is sorted only when the selection reaches it, so a selection that stops at its budget
// sorts little of a long list. What the pipelines run.
int orb_nonmax_radix(unsigned short const* corners, float const* responses, unsigned short* kept, int count,
                       int radius, int width, int height, int maxKept);

// orb_fast and orb_response are vectorised for this machine; these are their scalar
// definitions, which the vector paths reproduce exactly.
namespace reference {
int orb_fast(unsigned char const* image, unsigned short* corners, int threshold, int width, int height, int left,
             int right, int top, int bottom, keldra::ScaledSubImage<unsigned char> const* mask, bool nonZeroMask,
             std::size_t capacity);
void orb_response(unsigned char const* image, unsigned short const* corners, float* responses, int count, int width);
}  // namespace reference

}  // namespace cmp
