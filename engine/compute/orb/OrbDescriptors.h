#pragma once

namespace cmp {

// Half-width of the circular patch of radius 15 for row offsets 0 ... 15: the patch is every
// (u, v) with |v| <= 15 and |u| <= umax[|v|].
extern const int umax[16];

// The 256 point pairs of the learned ORB test pattern for 31 x 31 patches, in their published
// order, each stored as x1, y1, x2, y2 (all within -13 ... 12).
extern const int pattern[1024];

// ORB description of `count` corners (pairs x, y of `corners`) of an 8-bit image whose rows, and
// those of `responseMap`, are `width` entries apart. For corner i:
//   angles[i]          orientation in degrees by the intensity centroid of the circular patch
//                      (a polynomial arctangent, 0 for a uniform patch);
//   descriptors[8i+k]  256 tests I(p1) < I(p2) of the pattern rotated by that angle, test
//                      32j + 8g + b in bit b of byte g of word j, the word being
//                      (byte 0 << 24) | (byte 1 << 16) | (byte 2 << 8) | byte 3;
//   scaledCorners      (int)(x * scaleX), (int)(y * scaleY);
//   responses[i]       responseMap[y * width + x].
// The rotated pattern points are rounded to the nearest integer, halves away from zero. Every
// corner needs the patch and the rotated points inside the image (18 pixels around it).
void orb_descriptors(unsigned char const* image, float* responseMap, float* responses, unsigned short* corners,
                     unsigned short* scaledCorners, unsigned int* descriptors, float scaleX, float scaleY,
                     float* angles, int count, int width);

// The same with the rotated points rounded as (int)(v + 0.5): one more than the nearest integer
// for v <= -0.5 (-0.5 gives 0, -1.7 gives -1). Kept because stored descriptors of SLAM keyframes
// and map collections were made this way and are matched against new ones.
void orb_descriptors_wrong_rounding(unsigned char const* image, float* responseMap, float* responses,
                                    unsigned short* corners, unsigned short* scaledCorners, unsigned int* descriptors,
                                    float scaleX, float scaleY, float* angles, int count, int width);

// The orientation of a patch with moments m10 = sum u I and m01 = sum v I, in degrees.
float orb_angle(int m10, int m01);

// The scalar definitions of the two kernels above, which are vectorised for this machine and
// give the same results bit for bit.
namespace reference {
void orb_descriptors(unsigned char const* image, float* responseMap, float* responses, unsigned short* corners,
                     unsigned short* scaledCorners, unsigned int* descriptors, float scaleX, float scaleY,
                     float* angles, int count, int width);
void orb_descriptors_wrong_rounding(unsigned char const* image, float* responseMap, float* responses,
                                    unsigned short* corners, unsigned short* scaledCorners, unsigned int* descriptors,
                                    float scaleX, float scaleY, float* angles, int count, int width);
}  // namespace reference

}  // namespace cmp
