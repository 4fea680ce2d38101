#pragma once

namespace cmp {

// Full-range YUV 4:2:0 to packed 24-bit RGB (R, G, B per pixel, rows 3 * width bytes apart).
// Luma rows are `width` bytes apart. Per pixel, in single precision, with u = Cb - 128 and
// v = Cr - 128:
//   R = Y + 1.370705 v,  G = (Y - 0.698001 v) - 0.337633 u,  B = Y + 1.732446 u,
// each truncated toward zero and then clamped to 0 ... 255. Every pixel of every row is
// converted. A height of 0 or less does nothing. Vectorised for this machine; the results are
// those of the scalar reference below, bit for bit.

// Two planes: the chroma plane holds one (Cb, Cr) byte pair per 2x2 pixel block; chroma row r
// (image rows 2r and 2r+1) starts at byte r * width, and the pair of column x at byte x & ~1.
void yuv_nv21_to_rgb(unsigned char* rgb, unsigned char const* luma, unsigned char const* chroma, int width, int height);

// Three planes: the Cb and Cr samples of pixel (x, y) are at byte (y >> 1) * (width & ~1) +
// (x & ~1) of their planes; the bytes between them are not read.
void yuv_420_to_rgb(unsigned char* rgb, unsigned char const* luma, unsigned char const* cb, unsigned char const* cr,
                    int width, int height);

// The scalar definitions, one pixel at a time.
namespace reference {
void yuv_nv21_to_rgb(unsigned char* rgb, unsigned char const* luma, unsigned char const* chroma, int width, int height);
void yuv_420_to_rgb(unsigned char* rgb, unsigned char const* luma, unsigned char const* cb, unsigned char const* cr,
                    int width, int height);
// Pixels `first` ... width-1 of one row; `cbRow` and `crRow` hold the row's chroma samples at
// even offsets. `first` is even.
void yuv_row_to_rgb(unsigned char* rgbRow, const unsigned char* lumaRow, const unsigned char* cbRow,
                    const unsigned char* crRow, int first, int width);
}  // namespace reference

}  // namespace cmp
