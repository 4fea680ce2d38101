#include "engine/map/TextureData.h"

namespace keldra {

namespace {

std::shared_ptr<Layer<unsigned char>> sharedImage(const Layer<unsigned char>& image) {
    if (image.width > 0 && image.height > 0) {
        return std::make_shared<Layer<unsigned char>>(image);
    }
    return nullptr;
}

}  // namespace

TextureData::TextureData(const Texture& texture)
    : diffuseTexImage(sharedImage(texture.diffuseTexImage)),
      specularTexImage(sharedImage(texture.specularTexImage)),
      diffuseReflectivity(texture.diffuseReflectivity) {}

}  // namespace keldra
