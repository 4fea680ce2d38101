#pragma once

#include "engine/foundation/Image.h"
#include "engine/foundation/Layer.h"
#include "engine/imaging/ImagePyramid.h"

#include <array>
#include <vector>

namespace keldra {

// A layer with pixel memory behind it: a data pointer and a non-empty extent.
bool hasPixels(const BaseLayer<unsigned char>& layer);

// The template that the template optimiser aligns with camera frames: pyramids of an 8-bit grey
// image and of its mask, and per level the template gradients and a per-pixel inverse local
// variance. Built once by the constructor, then only read; copies share the level pixels.
//
// Level 0 is the source, reduced first when it is large: sources wider or taller than 639
// pixels shrink to a quarter of each side, sources exactly 320 wide or high to a half. Each
// further level halves the one before. A mask pixel above 0 marks a usable template pixel; every
// level's mask loses a 2-pixel border, where the gradients are not defined.
class SBImage {
public:
    // Empty: no levels, source size 0 x 0.
    SBImage() = default;
    // `image`: 8-bit, one channel. `mask`: 8-bit, the image's size; an empty mask, or one of
    // another size, marks every pixel usable. The caller's images are never changed.
    SBImage(const Image<unsigned char>& image, const Image<unsigned char>& mask, int levelCount);
    SBImage(const SBImage&) = default;
    SBImage& operator=(const SBImage&) = default;
    virtual ~SBImage();

    // Fills `gradients` from `imagePyramid`: the plain central differences (x then y) of the
    // 8-bit values, not halved, at least 2 pixels inside the level; (0, 0) on the 2-pixel
    // border, whose mask pixels become 0.
    void makeTemplateGradients();

    ImagePyramid imagePyramid;
    ImagePyramid maskPyramid;
    // One layer per level, the level's size.
    std::vector<Layer<std::array<float, 2>>> gradients;
    // One list per level, index y * width + x: 1 / the sample variance of the level's 11 x 11
    // window around the pixel (clipped to the level), or 1 where that variance is 0 or undefined.
    std::vector<std::vector<float>> inverseVariances;
    // The source's size before any reduction.
    int sourceWidth = 0;
    int sourceHeight = 0;
};

}  // namespace keldra
