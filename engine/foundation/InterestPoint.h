#pragma once

#include "engine/serialization/Serializable.h"

#include <TooN/TooN.h>

#include <array>

namespace keldra {

// A keypoint: where it lies (normalised and in level-0 pixels), the pyramid level and size it
// was found at, its orientation, its detector response, five further responses and a class id.
//
// Serialized members, in this order: "coordsNormed", "coordsPixel" (arrays of two doubles),
// "level", "size", "angle", "response", "responses" (an array of five floats), "class_id".
// Reading takes each member that is present and removes it from the composite, so what is
// left afterwards are the members the point does not know.
class InterestPoint : public Serializable {
public:
    InterestPoint();

    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override;
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override;

    TooN::Vector<2, float> coordsNormed;
    TooN::Vector<2, float> coordsPixel;
    int level = 0;
    double size = 0.0;
    double angle = 0.0;  // degrees
    double response = -1.0;
    std::array<float, 5> responses{};
    int classId = -1;  // -1: none
};

}  // namespace keldra
