#pragma once

#include "engine/serialization/Serializable.h"

#include <TooN/TooN.h>

namespace keldra {

// One vertex of a textured object mesh.
//
// Record member: "position" (an array of three floats, read from floats or doubles). The normal
// is derived from the faces (Mesh) and not stored.
class Vertex : public Serializable {
public:
    Vertex();

    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override;
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override;

    TooN::Vector<3, float> position;
    // Unit length when hasNormal; (0, 0, 0) and hasNormal false while there is none.
    TooN::Vector<3, float> normal;
    bool hasNormal = false;
};

}  // namespace keldra
