#pragma once

#include "engine/foundation/SubImage.h"

#include <cmath>
#include <cstdint>

namespace keldra {

// A one-channel view of a source layer through a scale: coordinates are given in the caller's
// frame (a camera image, a pyramid level) and mapped into the source (say, a mask stored at
// another resolution). Coordinates outside the region read its nearest edge pixel. Used for
// unsigned char masks.
template <typename T>
class ScaledSubImage : public SubImage<T> {
public:
    ScaledSubImage() = default;
    // The region of `regionWidth` x `regionHeight` caller pixels at (regionX, regionY), over
    // `source` seen at `scale` source pixels per caller pixel.
    ScaledSubImage(const BaseLayer<T>& source, float scale, int regionX, int regionY, int regionWidth, int regionHeight)
        : scale(scale),
          limitX(static_cast<int>(std::floor(static_cast<float>(regionWidth) * scale))),
          limitY(static_cast<int>(std::floor(static_cast<float>(regionHeight) * scale))),
          regionWidth(regionWidth),
          regionHeight(regionHeight),
          regionX(regionX),
          regionY(regionY),
          origin(source.data) {
        this->width = regionWidth;
        this->height = regionHeight;
        this->stride = source.stride;
        this->channels = 1;
        this->colorSpace = FrameColorSpace::Grey;
        this->data = origin + static_cast<std::ptrdiff_t>(clamp(regionY, limitY)) * this->stride +
                     clamp(regionX, limitX);
    }

    T* ptr(int x, int y) override { return this->data + offsetOf(x, y); }
    const T* ptr(int x, int y) const override { return this->data + offsetOf(x, y); }

    float scale = 1.0f;
    int limitX = 0;
    int limitY = 0;
    int regionWidth = 0;
    int regionHeight = 0;
    int regionX = 0;
    int regionY = 0;
    T* origin = nullptr;

private:
    // trunc(coordinate * scale), limited to limit - 1 and then to at least 0; a product
    // outside the 32-bit range counts as below 0.
    int clamp(int coordinate, int limit) const {
        const float product = static_cast<float>(coordinate) * scale;
        int mapped = 0;
        if (product >= 0.0f && product < 2147483648.0f) {
            mapped = static_cast<int>(product);
        }
        if (mapped > limit - 1) {
            mapped = limit - 1;
        }
        return mapped < 0 ? 0 : mapped;
    }

    std::ptrdiff_t offsetOf(int x, int y) const {
        return static_cast<std::ptrdiff_t>(clamp(y, limitY)) * this->stride + clamp(x, limitX);
    }
};

}  // namespace keldra
