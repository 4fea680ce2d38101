#pragma once

#include "engine/map/Indexable.h"
#include "engine/serialization/Serializable.h"

#include <array>
#include <cstdint>
#include <map>
#include <vector>

namespace keldra {

class SubMeshData;
template <>
std::atomic<std::int32_t> Indexable<SubMeshData>::_counter;

// The faces of a textured object mesh drawn with one texture, with their texture coordinates and
// the flat lists a renderer draws them from. Every sub-mesh made (also one made to receive a
// stored sub-mesh) draws a new index, which is never stored: the renderer keys its buffers by it.
//
// Record members: "faceIndices" (an array of ints), "indivTexCoords" (an array of [key, three
// floats] pairs; of a key stored twice the first pair counts), "textureId" (int). The render
// lists are derived (Mesh) and not stored. Reading takes each member that is present and removes
// it; absent ones keep their values.
class SubMeshData : public Serializable, public Indexable<SubMeshData> {
public:
    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override;
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override;

    std::vector<std::int32_t> faceIndices;  // into the mesh's faces
    // Texture coordinates by the faces' texCoordIndices: u and v, then an unused third value.
    std::map<std::int32_t, std::array<float, 3>> indivTexCoords;
    std::int32_t textureId = -1;  // key into the mesh's textures
    // Per corner of every face drawn: x, y, z; the vertex normal's x, y, z (empty until the normals
    // are computed); u, v.
    std::vector<float> renderVertices;
    std::vector<float> renderNormals;
    std::vector<float> renderTexCoords;
};

}  // namespace keldra
