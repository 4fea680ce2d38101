#pragma once

#include "engine/foundation/BaseLayer.h"

namespace keldra {

// A view over pixels somebody else owns and keeps alive (a camera frame's plane); it releases
// nothing. The stride equals the width; the colour space is stored as given.
template <typename T>
class WrappedLayer : public BaseLayer<T> {
public:
    WrappedLayer(int width, int height, T* pixels, FrameColorSpace colorSpace) {
        this->width = width;
        this->height = height;
        this->stride = width;
        this->channels = channelsOf(colorSpace);
        this->data = pixels;
        this->colorSpace = colorSpace;
    }
};

}  // namespace keldra
