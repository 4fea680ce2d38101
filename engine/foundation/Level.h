#pragma once

#include "engine/foundation/Image.h"

#include <TooN/TooN.h>

#include <cstdint>

namespace keldra {

// How a pyramid level is made from the levels before it. Values other than the named ones are
// kept as given and mean two thirds.
enum class SubSampling : int32_t {
    Base = 0,       // the pyramid's own level 0
    Half = 1,       // half of the previous level
    TwoThirds = 2,  // two thirds of the previous level
};

// One level of a keyframe's image pyramid. Copies share the image's pixels.
class Level {
public:
    // An empty grey image, scale factors (0, 0), subsampling Base.
    Level();

    // Level-0 width divided by this level's width, then the same for the heights; (1, 1) on
    // level 0 once the pyramid is built.
    TooN::Vector<2, float>& getScaleFactors() { return scaleFactors; }
    const TooN::Vector<2, float>& getScaleFactors() const { return scaleFactors; }

    Image<unsigned char> image;
    TooN::Vector<2, float> scaleFactors;
    SubSampling subSampling = SubSampling::Base;
};

}  // namespace keldra
