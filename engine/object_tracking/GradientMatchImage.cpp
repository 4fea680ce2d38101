#include "engine/object_tracking/GradientMatchImage.h"

#include <algorithm>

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
        if (level.width() == width && level.height() == height) {
            continue;
        }
        level.strength = Layer<float>(width, height, nullptr, FrameColorSpace::Grey);
        level.gradientX = Layer<float>(width, height, nullptr, FrameColorSpace::Grey);
        level.gradientY = Layer<float>(width, height, nullptr, FrameColorSpace::Grey);
        level.squaredMagnitude = Layer<int>(width, height, nullptr, FrameColorSpace::Grey);
    }
}

}  // namespace keldra
