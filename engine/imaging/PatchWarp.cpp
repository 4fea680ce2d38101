/*
 * Samples a square patch of a plane from a source image through the inverse of a homography. The
 * patch window is centred on the given point and clipped to the plane. Each plane position is
 * mapped back to the source, checked against the source bounds and read by sampleAt. It is marked
 * valid only when the source mask, if any, allows its top-left neighbour. The count of valid
 * samples decides the result and the `incomplete` flag.
 */
#include "engine/imaging/PatchWarp.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace keldra {

namespace {

// Bounding the window corner keeps its floor within int.
constexpr float kCoordinateLimit = 1073741824.0f;  // 2^30

bool acceptable(float coordinate) {
    return std::isfinite(coordinate) && std::fabs(coordinate) <= kCoordinateLimit;
}

// One sample at usable source position (sx, sy), whose top-left neighbour is (ix, iy).
unsigned char sampleAt(const unsigned char* source, const unsigned char* mask, int sourceWidth, int sourceHeight,
                       float sx, float sy, int ix, int iy, bool bilinear) {
    const long top = static_cast<long>(iy) * sourceWidth;
    if (!bilinear) {
        return source[top + ix];
    }
    // This moves to the next row unless sy lies within 1e-5 below an integer. At the last row it
    // falls back to iy, so only the top row is weighted.
    int by = static_cast<int>(sy + 0.99999f);
    if (by >= sourceHeight) {
        by = iy;
    }
    int bx = static_cast<int>(sx + 0.99999f);
    if (bx >= sourceWidth) {
        bx = ix;
    }
    const long bottom = static_cast<long>(by) * sourceWidth;
    const auto read = [source, mask](long index) {
        return mask != nullptr && mask[index] == 0 ? 0.0f : static_cast<float>(source[index]);
    };
    const float tl = read(top + ix);
    const float tr = read(top + bx);
    const float bl = read(bottom + ix);
    const float br = read(bottom + bx);
    float lower = 0.0f;
    float upper = 1.0f;
    if (by != iy) {
        // Example: sy = 2.3 gives iy 2 and by 3, so the bottom row weighs 0.3 and the top row 0.7.
        lower = sy - static_cast<float>(iy);
        upper = static_cast<float>(by) - sy;
    }
    float right = 0.0f;
    float left = 1.0f;
    if (bx != ix) {
        right = sx - static_cast<float>(ix);
        left = static_cast<float>(bx) - sx;
    }
    // The blend is truncated, not rounded.
    return static_cast<unsigned char>(right * (br * lower + tr * upper) + left * (bl * lower + tl * upper));
}

}  // namespace

bool ir_warpPatch3D(unsigned char* patch, int size, const unsigned char* source, int sourceWidth, int sourceHeight,
                    int planeWidth, int planeHeight, const PlanarMatrix& homography, bool bilinear, float centreX,
                    float centreY, unsigned char* valid, bool& incomplete, const unsigned char* sourceMask) {
    // Returning here, before the memsets, leaves every buffer and `incomplete` untouched.
    if (size < 0) {
        return false;
    }
    const std::size_t elements = static_cast<std::size_t>(size) * static_cast<std::size_t>(size);
    std::memset(valid, 0, elements);
    std::memset(patch, 0, elements);
    const PlanarMatrix inverse = invertMatrix(homography);

    // Example: size 8 and centre (10.5, 20) give x0 6.5 and left 6, so plane columns 6 to 13 are
    // sampled at x 6.5, 7.5 and so on.
    const int half = size / 2;
    const float x0 = centreX - static_cast<float>(half);
    const float y0 = centreY - static_cast<float>(half);
    if (!acceptable(x0) || !acceptable(y0)) {
        return false;
    }
    const int left = static_cast<int>(std::floor(x0));
    const int top = static_cast<int>(std::floor(y0));
    // The sums are done in long long, so left + size cannot overflow before clipping.
    const long long columnEnd = std::min<long long>(static_cast<long long>(left) + size, planeWidth);
    const long long rowEnd = std::min<long long>(static_cast<long long>(top) + size, planeHeight);
    const int firstColumn = std::max(left, 0);
    const int firstRow = std::max(top, 0);
    if (rowEnd < 0 || firstColumn >= planeWidth || firstRow >= planeHeight || columnEnd < 0) {
        return false;
    }

    // When the window starts left of or above the plane, sampling begins at plane coordinate 0.
    const float startX = std::max(x0, 0.0f);
    const float startY = std::max(y0, 0.0f);
    const float upperX = static_cast<float>(sourceWidth) - 0.5f;
    const float upperY = static_cast<float>(sourceHeight) - 0.5f;
    long counted = 0;
    for (int r = firstRow; r < rowEnd; ++r) {
        const float py = startY + static_cast<float>(r - firstRow);
        // Homogeneous source position of the row's first pixel; each column adds the inverse's
        // first column.
        float u = inverse(0, 0) * startX + inverse(0, 1) * py + inverse(0, 2);
        float v = inverse(1, 0) * startX + inverse(1, 1) * py + inverse(1, 2);
        float w = inverse(2, 0) * startX + inverse(2, 1) * py + inverse(2, 2);
        const std::size_t rowOffset = static_cast<std::size_t>(r - top) * static_cast<std::size_t>(size);
        // Moving one plane column right adds the inverse's first column to the homogeneous
        // position, which avoids a full matrix product per pixel.
        for (int c = firstColumn; c < columnEnd; ++c, u += inverse(0, 0), v += inverse(1, 0), w += inverse(2, 0)) {
            const float sx = u / w;
            const float sy = v / w;
            // Also false for positions that are not numbers.
            if (!(sx > -0.5f && sx < upperX && sy > -0.5f && sy < upperY)) {
                continue;
            }
            // Positions in (-0.5, 0) clamp to neighbour 0. For other positions truncation is the
            // floor.
            const int ix = static_cast<int>(std::max(sx, 0.0f));
            const int iy = static_cast<int>(std::max(sy, 0.0f));
            const std::size_t element = rowOffset + static_cast<std::size_t>(c - left);
            patch[element] =
                sampleAt(source, sourceMask, sourceWidth, sourceHeight, sx, sy, ix, iy, bilinear);
            // The mask is checked only at the top-left neighbour, even for bilinear reads.
            if (sourceMask == nullptr || sourceMask[static_cast<long>(iy) * sourceWidth + ix] != 0) {
                valid[element] = 1;
                ++counted;
            }
        }
    }
    // The count is compared with the full size x size, so a window clipped by the plane is always
    // reported incomplete.
    incomplete = counted < static_cast<long>(elements);
    return counted > 8;
}

}  // namespace keldra
