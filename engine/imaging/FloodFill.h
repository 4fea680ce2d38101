#pragma once

#include "engine/foundation/Layer.h"

namespace keldra {

// Clears (sets to 0) in `mask` the region 4-connected to (x, y) through source pixels equal to
// 255 whose mask pixel is not yet 0. Nothing happens when the seed lies outside the source, its
// source pixel is not 255 or its mask pixel is already 0. Pixels are read and written through
// the layers' ptr (their first byte), so strided layers work; a mask smaller than the source is
// left alone. Uses an explicit work stack, never recursion.
void ir_floodFill(int x, int y, const Layer<unsigned char>& source, Layer<unsigned char>& mask);

}  // namespace keldra
