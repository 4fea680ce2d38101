#pragma once

#include <cstdint>
#include <vector>

namespace keldra {

// One drawable sub-mesh as handed out for rendering: copies of its render lists.
struct SubMeshRenderingData {
    std::vector<float> vertices;   // x, y, z per corner
    std::vector<float> normals;    // x, y, z per corner
    std::vector<float> texCoords;  // u, v per corner
    std::int32_t textureId = -1;
};

}  // namespace keldra
