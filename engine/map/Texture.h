#pragma once

#include "engine/foundation/Layer.h"
#include "engine/serialization/Serializable.h"

#include <TooN/TooN.h>

#include <string>

namespace keldra {

// A material of a textured object mesh: diffuse and specular images (empty when the material
// has none) and the diffuse colour.
//
// Record members: "name" (string), "diffuseTexImage", "specularTexImage" (layer records),
// "diffuseReflectivity" (an array of three floats, read from floats or doubles). Reading takes
// each member that is present and removes it; absent ones keep their values, and a layer record
// that its layer refuses fails the read.
class Texture : public Serializable {
public:
    Texture();

    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override;
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override;

    std::string name;
    Layer<unsigned char> diffuseTexImage;
    Layer<unsigned char> specularTexImage;
    TooN::Vector<3, float> diffuseReflectivity;  // red, green, blue in 0 to 1
};

}  // namespace keldra
