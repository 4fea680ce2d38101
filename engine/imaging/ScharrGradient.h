#pragma once

#include "engine/foundation/Layer.h"

namespace keldra {

// Scharr gradients of the square region of `size` x `size` pixels at (x, y) of an 8-bit
// frame, unscaled, into the same positions of gx and gy:
//   gx = 3 s(c+1, r-1) + 10 s(c+1, r) + 3 s(c+1, r+1) - (the same of column c-1),
//   gy = 3 s(c-1, r+1) + 10 s(c, r+1) + 3 s(c+1, r+1) - (the same of row r-1).
// The frame's rows are gx.width bytes apart, and gx and gy are addressed with that same stride;
// the frame is taken to have gx's height. Nothing is written for a size below 1, or when the
// region with a one-pixel margin does not lie inside gx, or gy is smaller than gx.
void ir_calculateSharrGradientForFrame(Layer<short>& gx, Layer<short>& gy, const unsigned char* source, int x, int y,
                                       int size);

// The same values, four rows and four columns at a time over the region rounded up to the next
// multiple of 4 in both directions; the rounded region must fit as above.
void ir_calculateSharrGradientForFrameOpt(Layer<short>& gx, Layer<short>& gy, const unsigned char* source, int x,
                                          int y, int size);

}  // namespace keldra
