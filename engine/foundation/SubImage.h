#pragma once

#include "engine/foundation/BaseLayer.h"

namespace keldra {

// A view of a region of another layer: it points into that layer's pixels with that layer's
// stride and owns nothing, so the viewed layer must outlive it.
template <typename T>
class SubImage : public BaseLayer<T> {
public:
    // The empty view: 0 x 0, one channel, grey.
    SubImage() = default;
    // The region of `source` whose top-left pixel is (x, y); the caller keeps it inside.
    SubImage(BaseLayer<T>& source, int x, int y, int width, int height) {
        this->width = width;
        this->height = height;
        this->stride = source.stride;
        this->channels = source.channels;
        this->data = source.ptr(x, y);
        this->colorSpace = source.colorSpace;
    }
};

}  // namespace keldra
