#pragma once

#include "engine/foundation/Layer.h"

#include <memory>
#include <utility>
#include <vector>

namespace keldra {

class EdgeTrackingPoint;

// The edge evidence of one camera frame for the object tracker: a short pyramid of gradient
// levels, level 0 the finest. The edge extractor sizes and fills the levels every frame; the
// tracker matches its projected model edge points against them.
//
// A copy shares the levels' pixels with the image it was copied from (layers share their
// blocks): contents written through one are seen through the other until a level is resized.
class GradientMatchImage {
public:
    // One level: four single-channel layers of the same size.
    struct LevelData {
        int width() const { return strength.width; }
        int height() const { return strength.height; }

        // Gradient magnitude at edge pixels, 0 elsewhere: a pixel is an edge exactly when its
        // value is not 0.
        Layer<float> strength;
        // The unit gradient direction.
        Layer<float> gradientX;
        Layer<float> gradientY;
        // The squared gradient magnitude.
        Layer<int> squaredMagnitude;
    };

    // No levels, then resize(levelSizes).
    explicit GradientMatchImage(const std::vector<std::pair<int, int>>& levelSizes = {});

    // One level per (width, height) pair, negative sizes counting as 0: levels are added empty or
    // dropped from the end. A level of another size gets four new zero-filled layers of its
    // own; a level of the same size keeps its layers and contents.
    void resize(const std::vector<std::pair<int, int>>& levelSizes);

    // Matches every point on level `level`: searching ring by ring outward from its projection
    // (`pixProjected` scaled to the level, truncated), it takes the edge pixel of least cost
    // d^2 + orientationWeight^2 (1 - |n . g|)^2 below `maxCost`, d the distance to the unrounded
    // projection, n the point's `projectedNormal` and g the pixel's unit gradient; equal costs go
    // to the first pixel in ring order. A matched point gets `pixFound` (the pixel in level-0
    // pixels), `matchedDirection`, `matchedMagnitude` and `found`; every point loses `isInlier`,
    // and an unmatched one keeps its `pixFound` with `found` clear.
    //
    // The search covers the rings up to `searchRange` pixels of the level and at most 30 (the
    // pattern's last ring), stops at the first ring that would leave the level, and once no later
    // ring can hold a cheaper pixel. A negative or NaN range, a level the image lacks, or a
    // projection that is not finite or beyond the int range once scaled leaves points unmatched.
    // Changes only the points; allocates nothing.
    void matchEdgePoints(const std::vector<std::shared_ptr<EdgeTrackingPoint>>& points, float searchRange,
                         float maxCost, float orientationWeight, int level) const;

    std::vector<LevelData> levels;

    // Ring r (0 to 30) holds the offsets (dx, dy) with r^2 <= dx^2 + dy^2 < (r + 1)^2, in row
    // order (dy, then dx, ascending). Built once at load; read-only afterwards.
    static const std::vector<std::vector<std::pair<int, int>>> _matchingPattern;
};

}  // namespace keldra
