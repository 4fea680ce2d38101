#pragma once

#include <utility>
#include <vector>

// A list of image levels, level 0 first, each usually a fraction of the size of the one
// before, with the parameters of the build that made it.
template <typename ImageType>
class LayerPyramid {
public:
    virtual ~LayerPyramid() = default;

    // Appends a level; the pyramid's copy shares the image's pixels.
    void addLayer(ImageType image) { levels.push_back(std::move(image)); }

    int baseWidth = 0;
    int baseHeight = 0;
    // trunc(1 / scale) of the last build.
    int inverseScale = 0;
    // Levels asked for in the last build.
    int levelCount = 0;
    std::vector<ImageType> levels;
};
