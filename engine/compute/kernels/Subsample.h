#pragma once

namespace cmp {

// Fixed-ratio downscaling of 8-bit one-channel images by bilinear interpolation at
// pixel-centre-aligned positions, in fixed point. The input's rows are `width` bytes apart, the
// output's rows are the output width apart; the caller sizes the output. Input rows and columns
// beyond the last complete block are not read.
//
// kernel          block      output size            nothing written when
// subsample_1_2   2x2 -> 1   W/2 x H/2              H < 2
// subsample_1_4   4x4 -> 1   W/4 x H/4              H < 4 or W < 4
// subsample_2_3   3x3 -> 2x2 (W/3)*2 x (H/3)*2      H < 3
// subsample_3_4   4x4 -> 3x3 (W/4)*3 x (H/4)*3      H < 4
// subsample_3_8   8x8 -> 3x3 (W/8)*3 x (H/8)*3      H < 8
void subsample_1_2(unsigned char* src, unsigned char* dst, int width, int height);
void subsample_1_4(unsigned char* src, unsigned char* dst, int width, int height);
void subsample_2_3(unsigned char* src, unsigned char* dst, int width, int height);
void subsample_3_4(unsigned char* src, unsigned char* dst, int width, int height);
void subsample_3_8(unsigned char* src, unsigned char* dst, int width, int height);

// The scalar definitions, one output block at a time, over the blocks of columns `firstBlock`
// onwards in every block row (0: the whole image). Vectorised for this machine above; the
// results are these, bit for bit.
namespace reference {
void subsample_1_2(unsigned char* src, unsigned char* dst, int width, int height, int firstBlock = 0);
void subsample_1_4(unsigned char* src, unsigned char* dst, int width, int height, int firstBlock = 0);
void subsample_2_3(unsigned char* src, unsigned char* dst, int width, int height, int firstBlock = 0);
void subsample_3_4(unsigned char* src, unsigned char* dst, int width, int height, int firstBlock = 0);
void subsample_3_8(unsigned char* src, unsigned char* dst, int width, int height, int firstBlock = 0);
}  // namespace reference

}  // namespace cmp
