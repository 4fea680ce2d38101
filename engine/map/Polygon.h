#pragma once

#include "engine/serialization/Serializable.h"

#include <TooN/TooN.h>

#include <cstdint>
#include <vector>

namespace keldra {

// One face of a textured object mesh: its corners as indexes into the mesh's vertices, and per
// corner a key into the texture coordinates of the sub-mesh that lists the face.
//
// Record members: "vertexIndices", "texCoordIndices" (arrays of ints), "subMeshIdx" (int). The
// centre and normal are derived (Mesh) and not stored. Reading takes each member that is present
// and removes it; absent ones keep their values.
class Polygon : public Serializable {
public:
    Polygon();

    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override;
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override;

    std::vector<std::int32_t> vertexIndices;
    std::vector<std::int32_t> texCoordIndices;
    std::int32_t subMeshIdx = 0;  // kept for the file; the mesh does not use it
    TooN::Vector<3, float> center;
    TooN::Vector<3, float> normal;  // unit length, or (0, 0, 0) for a face without one
};

}  // namespace keldra
