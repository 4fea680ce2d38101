#pragma once

#include "engine/foundation/Image.h"

// The codec library's bitmap; only the sources that decode and encode need its definition.
struct FIBITMAP;

namespace keldra {

// Copies a decoded bitmap (rows as the bitmap keeps them) into an image: three bytes per pixel
// give RGB, four RGBA (red and blue are exchanged in the bitmap on the way), anything else
// grey. Bitmaps of other layouts (palettes, fewer than 8 or more than 32 bits, 16-bit samples)
// are converted to the nearest of these first. No bitmap gives an empty image.
void fromFreeImage(FIBITMAP* bitmap, Image<unsigned char>& image);

// Exchanges the first and third byte of every pixel of a 24- to 39-bit standard bitmap;
// other bitmaps are left alone.
void SwapRedBlue32(FIBITMAP* bitmap);

}  // namespace keldra
