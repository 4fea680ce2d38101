#pragma once

#include "engine/map/SubMeshRenderingData.h"
#include "engine/map/TextureData.h"

#include <cstdint>
#include <map>
#include <vector>

namespace keldra {

// The rendering data of one map's mesh: its drawable sub-meshes in order, and each texture they
// use once.
struct MeshRenderingData {
    bool hasData = false;  // whether subMeshes holds an entry
    std::map<std::int32_t, TextureData> textures;
    std::vector<SubMeshRenderingData> subMeshes;
};

}  // namespace keldra
