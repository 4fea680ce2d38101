#pragma once

#include "engine/foundation/Layer.h"

#include <utility>
#include <vector>

namespace keldra {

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

    std::vector<LevelData> levels;
};

}  // namespace keldra
