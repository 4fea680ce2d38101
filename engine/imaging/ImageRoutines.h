#pragma once

// Pixel routines over raw, tightly packed 8-bit buffers (rows follow one another directly).
// They hold no state and allocate nothing; the caller owns and sizes every buffer.

namespace keldra {

// grey = (4899 R + 9617 G + 1868 B) >> 14, truncated; alpha is ignored. A count of 0 or less
// does nothing.
void ir_rgba2grayscale(unsigned char* dst, unsigned char* src, int pixelCount);
void ir_rgb2grayscale(unsigned char* dst, unsigned char* src, int pixelCount);
// Each grey byte written three times.
void ir_grayscale2rgb(unsigned char* dst, unsigned char* src, int pixelCount);

// Halving in both directions; the source height is total / width. Each output pixel is the mean
// of the means of its two vertical pairs, each mean rounding half up. A last odd row or column
// is ignored; nothing is written when the width or the height is below 2.
void ir_subsample2x(unsigned char* dst, unsigned char* src, int width, int total);

// Reduction by three in both directions; the source height is total / width. Only the top-left
// 2x2 pixels a b / c d of each 3x3 cell are read: (a + b + c + ((d + a) >> 1)) >> 2. Nothing is
// written when the width or the height is below 3.
void ir_subsample3x(unsigned char* dst, unsigned char* src, int width, int total);

// Integral image with one extra leading row and column of zeros: entry (x, y) is the sum of the
// source pixels left of x and above y, in wrapping 32-bit arithmetic. The source is
// (integralWidth - 1) x (integralCount / integralWidth - 1) bytes. Nothing is written when the
// integral has no whole row.
void ir_integrateImageOCV(unsigned int* integral, unsigned char* src, unsigned int integralWidth,
                          unsigned int integralCount);

// The scalar definitions of the three conversions, one pixel at a time; the routines above are
// vectorised for this machine and give these results bit for bit. (ir_subsample2x is the
// compute engine's halving kernel, whose own reference is cmp::reference::subsample_1_2.)
namespace reference {
void ir_rgba2grayscale(unsigned char* dst, unsigned char* src, int pixelCount);
void ir_rgb2grayscale(unsigned char* dst, unsigned char* src, int pixelCount);
void ir_grayscale2rgb(unsigned char* dst, unsigned char* src, int pixelCount);
}  // namespace reference

}  // namespace keldra
