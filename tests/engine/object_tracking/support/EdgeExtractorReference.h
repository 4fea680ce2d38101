/*
 * Produces, for one pyramid level, a squared gradient magnitude, a unit gradient direction and an
 * edge strength for each interior pixel. It then zeroes the strength of pixels that fail a
 * non-maximum and continuity test, and max-pools strength into a coarser level that carries the
 * winning pixel's direction. referencePrepare has to run first, because referenceThin reads the
 * squaredMagnitude and gradient fields it writes, and referencePool reads the thinned strength.
 * Prepare and thin both compare against the clamped integer square that referenceSquaredThreshold
 * returns.
 */
#pragma once

// The edge extractor's three steps written pixel by pixel, as plainly as they are described: the
// reference its four-lane code must equal to the bit. Each product and sum is its own statement,
// so that no compiler fuses a multiply and an add where the extractor does not.

#include "engine/object_tracking/GradientMatchImage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace keldra::test {

using LevelData = GradientMatchImage::LevelData;

// Squares in double so that a large threshold cannot overflow, then clamps into int32. A NaN fails
// the test below and gives 0, 10 gives 100, and 50000 gives 2.5e9, which clamps to 2147483647.
inline std::int32_t referenceSquaredThreshold(float threshold) {
    const double squared = static_cast<double>(threshold) * static_cast<double>(threshold);
    if (!(squared >= 0.0)) {
        return 0;
    }
    if (squared >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(squared);
}

inline void referencePrepare(const Layer<short>& gx, const Layer<short>& gy, LevelData& level, float threshold) {
    const int w = gx.width;
    const int h = gx.height;
    if (h < 9) {
        return;
    }
    const float t = static_cast<float>(referenceSquaredThreshold(threshold));
    for (int y = 4; y < h - 4; ++y) {
        // Columns advance in groups of four from x = 4 and each group is written whole, so the
        // last group can pass w - 5: for w = 14 the groups start at 4 and 8 and write columns 4 to
        // 11.
        for (int x0 = 4; x0 < w - 4; x0 += 4) {
            for (int x = x0; x < x0 + 4; ++x) {
                const std::int32_t vx = *gx.ptr(x, y);
                const std::int32_t vy = *gy.ptr(x, y);
                // Each squared short fits in int32 (at most 2^30), but the sum of two can reach
                // 2^31. The sum is therefore taken in uint32 and clamped: vx = vy = -32768 gives
                // 2147483648, stored as 2147483647.
                const std::uint32_t xx = static_cast<std::uint32_t>(vx * vx);
                const std::uint32_t yy = static_cast<std::uint32_t>(vy * vy);
                const std::int32_t s = static_cast<std::int32_t>(std::min<std::uint32_t>(xx + yy, 0x7FFFFFFFu));
                *level.squaredMagnitude.ptr(x, y) = s;
                const float sf = static_cast<float>(s);
                float magnitude = 0.0f;
                float dx = 0.0f;
                float dy = 0.0f;
                // Only strictly above the threshold; t is never negative, so the magnitude is then
                // positive and the divisions are defined. At or below it, strength and both
                // direction components stay 0.
                if (t < sf) {
                    magnitude = std::sqrt(sf);
                    dx = static_cast<float>(vx) / magnitude;
                    dy = static_cast<float>(vy) / magnitude;
                }
                *level.strength.ptr(x, y) = magnitude;
                *level.gradientX.ptr(x, y) = dx;
                *level.gradientY.ptr(x, y) = dy;
            }
        }
    }
}

inline float referenceDot(float ax, float ay, float bx, float by) {
    const float first = ax * bx;
    const float second = ay * by;
    return first + second;
}

// One neighbour across the edge and one along it, as offsets (x, y); the other two lie opposite.
struct Neighbours {
    int across[2];
    int along[2];
};

// |dx| of at least 0.9238795 selects left/right as across, |dy| at that bar selects up/down, and
// anything else takes a diagonal by sign. Example: dx = dy = 0.7 passes neither bar and has equal
// signs, so across is (x-1, y-1) and (x+1, y+1). A zero direction also lands on the falling
// diagonal.
inline const Neighbours& neighboursOf(float dx, float dy) {
    static const Neighbours horizontal{{-1, 0}, {0, -1}};
    static const Neighbours vertical{{0, -1}, {-1, 0}};
    static const Neighbours falling{{-1, -1}, {1, -1}};
    static const Neighbours rising{{1, -1}, {-1, -1}};
    if (std::abs(dx) >= 0.9238795f) {
        return horizontal;
    }
    if (std::abs(dy) >= 0.9238795f) {
        return vertical;
    }
    return (dx < 0.0f) == (dy < 0.0f) ? falling : rising;
}

inline void referenceThin(LevelData& level, float threshold) {
    const int w = level.width();
    const int h = level.height();
    if (h < 9) {
        return;
    }
    const std::int32_t tq = referenceSquaredThreshold(threshold);
    const auto s = [&](int x, int y) { return *level.squaredMagnitude.ptr(x, y); };
    const auto dirX = [&](int x, int y) { return *level.gradientX.ptr(x, y); };
    const auto dirY = [&](int x, int y) { return *level.gradientY.ptr(x, y); };
    // Rows go in pairs from y = 4 and each pair is done whole, so when h - 8 is odd the last row
    // is h - 4. Strength is written in place, but only squaredMagnitude and directions are read,
    // so visiting order does not change the result.
    for (int y0 = 4; y0 < h - 4; y0 += 2) {
        for (int y = y0; y < y0 + 2; ++y) {
            for (int x0 = 4; x0 < w - 4; x0 += 4) {
                for (int x = x0; x < x0 + 4; ++x) {
                    const float dx = dirX(x, y);
                    const float dy = dirY(x, y);
                    const Neighbours& n = neighboursOf(dx, dy);
                    const int a1x = n.across[0], a1y = n.across[1], a2x = -a1x, a2y = -a1y;
                    const int b1x = n.along[0], b1y = n.along[1], b2x = -b1x, b2y = -b1y;
                    // A pixel is kept only when strictly above both across neighbours, so two
                    // equal maxima side by side are both dropped. Both along neighbours must also
                    // clear the integer threshold and pass the dot bar. A below-threshold
                    // neighbour has a zero direction, so its dot is 0 and fails.
                    const bool keep =
                        s(x, y) > s(x + a1x, y + a1y) && s(x, y) > s(x + a2x, y + a2y) &&
                        s(x + b1x, y + b1y) > tq && s(x + b2x, y + b2y) > tq &&
                        referenceDot(dx, dy, dirX(x + b1x, y + b1y), dirY(x + b1x, y + b1y)) >= 0.9396926f &&
                        referenceDot(dx, dy, dirX(x + b2x, y + b2y), dirY(x + b2x, y + b2y)) >= 0.9396926f;
                    if (!keep) {
                        *level.strength.ptr(x, y) = 0.0f;
                    }
                }
            }
        }
    }
}

// The pooling factor is the integer ratio of widths, e.g. 640 over 160 gives 4. Rows stop at the
// source height, so a partial bottom block pools fewer rows. Strict > keeps the first maximum in
// row order, and an all-zero block gives zero strength and direction.
inline void referencePool(const LevelData& source, LevelData& target) {
    if (target.width() == 0) {
        return;
    }
    const int f = source.width() / target.width();
    for (int j = 0; j < target.height(); ++j) {
        for (int i = 0; i < target.width(); ++i) {
            float best = 0.0f;
            float bestX = 0.0f;
            float bestY = 0.0f;
            for (int r = 0; r < f && j * f + r < source.height(); ++r) {
                for (int c = 0; c < f; ++c) {
                    const int x = i * f + c;
                    const int y = j * f + r;
                    const float m = *source.strength.ptr(x, y);
                    if (m > best) {
                        best = m;
                        bestX = *source.gradientX.ptr(x, y);
                        bestY = *source.gradientY.ptr(x, y);
                    }
                }
            }
            *target.strength.ptr(i, j) = best;
            *target.gradientX.ptr(i, j) = bestX;
            *target.gradientY.ptr(i, j) = bestY;
        }
    }
}

}  // namespace keldra::test
