#pragma once

#include "engine/foundation/Layer.h"
#include "engine/map/Texture.h"

#include <TooN/TooN.h>

#include <memory>

namespace keldra {

// One texture as handed out for rendering. The images share the texture's pixels; an image
// without pixels is handed out as a null pointer.
struct TextureData {
    TextureData() : diffuseReflectivity(TooN::Zeros) {}
    explicit TextureData(const Texture& texture);

    std::shared_ptr<Layer<unsigned char>> diffuseTexImage;
    std::shared_ptr<Layer<unsigned char>> specularTexImage;
    TooN::Vector<3, float> diffuseReflectivity;
    float opacity = 1.0f;
};

}  // namespace keldra
