#pragma once

#include "engine/foundation/Image.h"
#include "engine/serialization/Serializable.h"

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
//
// Record members, written in this order: "im" (the image's record), "scaleFactors" (2-vector),
// "subSampling" (int), and "scaleFactor" (double), the mean of the two factors, kept for
// records that hold only that. Reading starts from scale factors (0, 0), takes and removes "im",
// "scaleFactors" (from doubles or floats) and "subSampling" when present; when the first factor
// is then still exactly 0, a stored "scaleFactor" gives both factors (and stays in the
// composite). A stored image without its "JPG" member fails the read (std::out_of_range).
// A vector of levels is an array of their records whose base template is a default level's.
class Level : public Serializable {
public:
    // An empty grey image, scale factors (0, 0), subsampling Base.
    Level();

    // Level-0 width divided by this level's width, then the same for the heights; (1, 1) on
    // level 0 once the pyramid is built.
    TooN::Vector<2, float>& getScaleFactors() { return scaleFactors; }
    const TooN::Vector<2, float>& getScaleFactors() const { return scaleFactors; }

    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override;
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override;

    Image<unsigned char> image;
    TooN::Vector<2, float> scaleFactors;
    SubSampling subSampling = SubSampling::Base;
};

}  // namespace keldra
