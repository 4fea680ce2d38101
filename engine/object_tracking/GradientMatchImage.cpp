/*
 * Holds per-level gradient layers and matches projected edge points against them. resize gives
 * each level its four layers. The edge extractor fills those layers, and matchEdgePoints reads
 * them through a static ring pattern of pixel offsets that is built once at load. Each ring lists
 * the offsets at one integer distance, so a search can walk outward from a projection and stop as
 * soon as no farther ring can beat the best match.
 */
#include "engine/object_tracking/GradientMatchImage.h"

#include "engine/tracking_point/EdgeTrackingPoint.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace keldra {

GradientMatchImage::GradientMatchImage(const std::vector<std::pair<int, int>>& levelSizes) {
    resize(levelSizes);
}

void GradientMatchImage::resize(const std::vector<std::pair<int, int>>& levelSizes) {
    levels.resize(levelSizes.size());
    for (std::size_t i = 0; i < levelSizes.size(); ++i) {
        const int width = std::max(levelSizes[i].first, 0);
        const int height = std::max(levelSizes[i].second, 0);
        LevelData& level = levels[i];
        // A level keeping its size reuses its layers, so resizing every frame to the same sizes
        // allocates nothing.
        if (level.width() == width && level.height() == height) {
            continue;
        }
        level.strength = Layer<float>(width, height, nullptr, FrameColorSpace::Grey);
        level.gradientX = Layer<float>(width, height, nullptr, FrameColorSpace::Grey);
        level.gradientY = Layer<float>(width, height, nullptr, FrameColorSpace::Grey);
        level.squaredMagnitude = Layer<int>(width, height, nullptr, FrameColorSpace::Grey);
    }
}

namespace {

// Rings 0 to 30, so the search reaches at most 30 pixels from the projection.
constexpr int kMatchingPatternRings = 31;

std::vector<std::vector<std::pair<int, int>>> buildMatchingPattern() {
    std::vector<std::vector<std::pair<int, int>>> rings(kMatchingPatternRings);
    for (int r = 0; r < kMatchingPatternRings; ++r) {
        for (int dy = -r; dy <= r; ++dy) {
            for (int dx = -r; dx <= r; ++dx) {
                const int squared = dx * dx + dy * dy;
                // Example: ring 0 is {(0,0)}; ring 1 holds the 8 neighbours (squared 1 or 2); ring
                // 2 holds squared 4 to 8, such as (2,0), (2,1) and (2,2). An offset with squared
                // norm below (r + 1)^2 has |dx|, |dy| <= r, so the loop bounds cover the whole
                // ring.
                if (r * r <= squared && squared < (r + 1) * (r + 1)) {
                    rings[static_cast<std::size_t>(r)].emplace_back(dx, dy);
                }
            }
        }
    }
    return rings;
}

// Whether `value` truncates to an int without leaving its range.
bool truncatesToIntRange(float value) {
    // 2147483648 is 2^31, exact in float. The strict bounds keep truncation defined, and NaN and
    // infinities fail both tests.
    return value > -2147483648.0f && value < 2147483648.0f;
}

// The layers are single-channel; indexing directly spares the virtual ptr() per pixel.
float gradientLayerPixel(const Layer<float>& layer, int x, int y) {
    // Nothing is bounds-checked here; matchEdgePoints only asks for pixels of rings already
    // checked to lie inside the level.
    return layer.data[static_cast<std::ptrdiff_t>(y) * layer.stride + x];
}

void clearEdgeMatch(EdgeTrackingPoint& point) {
    point.isInlier.store(false);
    point.found = false;
}

}  // namespace

const std::vector<std::vector<std::pair<int, int>>> GradientMatchImage::_matchingPattern = buildMatchingPattern();

void GradientMatchImage::matchEdgePoints(const std::vector<std::shared_ptr<EdgeTrackingPoint>>& points,
                                         float searchRange, float maxCost, float orientationWeight, int level) const {
    if (points.empty()) {
        return;
    }
    const bool levelExists = level >= 0 && static_cast<std::size_t>(level) < levels.size();
    // `!(searchRange >= 0)` also catches a NaN range.
    if (!(searchRange >= 0.0f) || !levelExists) {
        for (const std::shared_ptr<EdgeTrackingPoint>& point : points) {
            clearEdgeMatch(*point);
        }
        return;
    }
    const LevelData& data = levels[static_cast<std::size_t>(level)];
    const int width = data.width();
    const int height = data.height();
    // Example: a level 320 wide over a 640-wide level 0 gives sx = 0.5; a projection at x = 101
    // becomes 50.5 and is searched from pixel 50.
    const float sx = static_cast<float>(width) / static_cast<float>(levels[0].width());
    const float sy = static_cast<float>(height) / static_cast<float>(levels[0].height());
    const float toLevel0X = 1.0f / sx;
    const float toLevel0Y = 1.0f / sy;
    const float lambda2 = orientationWeight * orientationWeight;
    const int lastRing = kMatchingPatternRings - 1;

    for (const std::shared_ptr<EdgeTrackingPoint>& pointPtr : points) {
        EdgeTrackingPoint& point = *pointPtr;
        // Cleared before any test, so no point keeps a match from an earlier call.
        clearEdgeMatch(point);
        const float px = point.pixProjected[0] * sx;
        const float py = point.pixProjected[1] * sy;
        if (!truncatesToIntRange(px) || !truncatesToIntRange(py)) {
            continue;
        }
        const int ix = static_cast<int>(px);
        const int iy = static_cast<int>(py);
        const float nx = point.projectedNormal[0];
        const float ny = point.projectedNormal[1];

        // Starting at maxCost makes only costs strictly below it a match.
        float best = maxCost;
        // With no match yet, the stopping test r^2 - max > 1 cannot hold, so the search goes on
        // until the range or the level edge ends it.
        float bestOrientationCost = 1.0f;
        float bestDistance = std::numeric_limits<float>::max();
        bool matched = false;
        int matchX = 0;
        int matchY = 0;
        float matchGradientX = 0.0f;
        float matchGradientY = 0.0f;
        float matchStrength = 0.0f;

        for (int r = 0;; ++r) {
            // The whole ring inside the level; written so that no sum can overflow.
            if (!(r <= iy && r <= ix && iy < height - r && ix < width - r)) {
                break;
            }
            for (const std::pair<int, int>& offset : _matchingPattern[static_cast<std::size_t>(r)]) {
                const int qx = ix + offset.first;
                const int qy = iy + offset.second;
                const float strength = gradientLayerPixel(data.strength, qx, qy);
                if (strength == 0.0f) {
                    continue;
                }
                const float gx = gradientLayerPixel(data.gradientX, qx, qy);
                const float gy = gradientLayerPixel(data.gradientY, qx, qy);
                const float ddx = static_cast<float>(qx) - px;
                const float ddy = static_cast<float>(qy) - py;
                const float distance = ddx * ddx + ddy * ddy;
                // Both vectors are unit length, so |n.g| is in [0, 1]. The absolute value accepts
                // either gradient sign; a perpendicular gradient gives misalignment 1 and costs
                // orientationWeight^2.
                const float misalignment = 1.0f - std::fabs(nx * gx + ny * gy);
                const float orientationCost = lambda2 * misalignment * misalignment;
                const float cost = distance + orientationCost;
                // Strict less-than keeps the first of equal costs in ring order.
                if (cost < best) {
                    best = cost;
                    bestOrientationCost = orientationCost;
                    bestDistance = distance;
                    matched = true;
                    matchX = qx;
                    matchY = qy;
                    matchGradientX = gx;
                    matchGradientY = gy;
                    matchStrength = strength;
                }
            }
            // Every pixel of a later ring lies at least (r + 1) away: none can cost less.
            if (static_cast<float>(r * r) - bestDistance > bestOrientationCost) {
                // Example: best at distance 2 with orientation cost 0.5; after ring 2, 4 - 2 = 2 >
                // 0.5, so the search stops.
                break;
            }
            // Example: range 3.5 searches rings 0 to 3, since 3.5 >= 4 fails after ring 3; range 0
            // searches only ring 0.
            if (r == lastRing || !(searchRange >= static_cast<float>(r + 1))) {
                break;
            }
        }
        if (matched) {
            // The match is the integer pixel scaled back to level 0: pixel 52 on a half-size level
            // gives 104.
            point.pixFound = TooN::makeVector(static_cast<float>(matchX) * toLevel0X,
                                              static_cast<float>(matchY) * toLevel0Y);
            point.matchedDirection = TooN::makeVector(matchGradientX, matchGradientY);
            point.matchedMagnitude = matchStrength;
            point.found = true;
        }
    }
}

}  // namespace keldra
