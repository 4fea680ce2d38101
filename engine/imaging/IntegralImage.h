#pragma once

#include "engine/foundation/Layer.h"

namespace keldra {

// Running sums of an 8-bit layer: element (x, y) holds the sum of the source's first element
// over every pixel (i, j) with i <= x and j <= y, in wrapping unsigned arithmetic (exact for
// sources of up to 16 843 009 pixels). Grey, stride equal to the width, the source's size.
// Made for unsigned int.
template <typename T>
class IntegralImage : public Layer<T> {
public:
    template <typename S>
    explicit IntegralImage(const BaseLayer<S>& source);
    ~IntegralImage() override;
};

}  // namespace keldra
