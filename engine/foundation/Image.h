#pragma once

#include "engine/foundation/Layer.h"

namespace keldra {

// A layer used as an image; its serialized form is the layer's.
template <typename T>
class Image : public Layer<T> {
public:
    using Layer<T>::Layer;
    Image() = default;
};

}  // namespace keldra
