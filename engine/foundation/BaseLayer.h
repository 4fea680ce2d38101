#pragma once

#include "engine/foundation/FrameColorSpace.h"

#include <cstddef>

namespace keldra {

// The common view of every pixel container: a rectangle of interleaved elements of T with a
// row stride counted in pixels. Never made on its own.
template <typename T>
class BaseLayer {
public:
    virtual ~BaseLayer() = 0;

    // The first element of pixel (x, y): data + channels * (x + y * stride). No bounds check.
    virtual T* ptr(int x, int y) { return data + offsetOf(x, y); }
    virtual const T* ptr(int x, int y) const { return data + offsetOf(x, y); }

    int width = 0;
    int height = 0;
    int stride = 0;  // pixels from the start of one row to the start of the next
    int channels = 1;
    T* data = nullptr;
    FrameColorSpace colorSpace = FrameColorSpace::Grey;

protected:
    BaseLayer() = default;
    BaseLayer(const BaseLayer&) = default;
    BaseLayer& operator=(const BaseLayer&) = default;

    std::ptrdiff_t offsetOf(int x, int y) const {
        return static_cast<std::ptrdiff_t>(channels) *
               (static_cast<std::ptrdiff_t>(x) + static_cast<std::ptrdiff_t>(y) * stride);
    }
};

template <typename T>
BaseLayer<T>::~BaseLayer() = default;

}  // namespace keldra
