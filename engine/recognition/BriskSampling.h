#pragma once

// The smoothed samples of the BRISK descriptor: the mean of an 8-bit image over a square of
// side 2 sigma centred on a sub-pixel position, in fixed point. The square is cut at pixel
// boundaries; pixels it covers only in part are weighted by the part covered, every weight
// scaled by about 4194304 / area and truncated, and the weighted sum divided with rounding by
// the sum the weights would have for a full square. The sum is taken pixel by pixel for small
// squares and through the integral image for larger ones; both give the same value.

#include "engine/foundation/FoundationFwd.h"

namespace rororiRodorazi::brisk_sampling {

enum class Path {
    Chosen,    // the integral image when inner columns + inner rows (those not on an edge) exceed 2
    Direct,    // every pixel read
    Integral,  // corner pixels read, edges and interior from the integral image
};

// The sample of the square of half side `sigma` around (x, y). Both layers are one channel; the
// square must lie inside the image; `integral` is the image's integral ((width + 1) x (height + 1), zero first row and
// column). A sigma below 0.5 (patterns far smaller than the system's) samples (x, y)
// bilinearly instead, on the same scale of 1024 x the grey value, and 1024 is the largest sigma
// whose weights stay above 0.
int sampleSquare(const keldra::BaseLayer<unsigned char>& image, const keldra::BaseLayer<int>& integral, float x,
                 float y, float sigma, Path path = Path::Chosen);

// A pattern point: its offset from the keypoint and the half side of its square.
struct PatternOffset {
    float x;
    float y;
    float sigma;
};

// What a square's weights take from its size alone: a whole pixel's weight (about
// 4194304 / area) and the divisor of the weighted sum. Worked out once per pattern point and
// scale, it spares every sample a division. Both are 0 for a sigma below 0.5.
struct SquareWeights {
    int scaling;
    int normaliser;
};
SquareWeights squareWeights(float sigma);

// The samples of `count` pattern points around the keypoint at (x, y): values[i] is
// sampleSquare(image, integral, x + points[i].x, y + points[i].y, points[i].sigma), with
// weights[i] = squareWeights(points[i].sigma).
void samplePattern(const keldra::BaseLayer<unsigned char>& image, const keldra::BaseLayer<int>& integral, float x,
                   float y, const PatternOffset* points, const SquareWeights* weights, unsigned count, int* values);

}  // namespace rororiRodorazi::brisk_sampling
