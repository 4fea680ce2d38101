/*
 * Builds an inclusive running-sum table from a source layer's first channel, one row at a time.
 * Each entry is its row's prefix sum plus the entry directly above it.
 */
#include "engine/imaging/IntegralImage.h"

#include <algorithm>

namespace keldra {

template <typename T>
template <typename S>
IntegralImage<T>::IntegralImage(const BaseLayer<S>& source)
    : Layer<T>(std::max(source.width, 0), std::max(source.height, 0), nullptr, FrameColorSpace::Grey) {
    const int width = this->width;
    const int height = this->height;
    // An empty size or a source without data returns before any sum is written.
    if (width == 0 || height == 0 || source.data == nullptr) {
        return;
    }
    // The source pointer advances by a whole pixel each step, so only the first channel is summed.
    const std::ptrdiff_t step = source.channels;
    for (int y = 0; y < height; ++y) {
        const S* in = source.data + static_cast<std::ptrdiff_t>(y) * source.stride * source.channels;
        T* out = this->data + static_cast<std::ptrdiff_t>(y) * width;
        const T* above = y > 0 ? out - width : nullptr;
        T rowSum = 0;
        for (int x = 0; x < width; ++x, in += step) {
            rowSum += static_cast<T>(*in);
            // The cast makes the sum wrap in T instead of widening.
            out[x] = above ? static_cast<T>(rowSum + above[x]) : rowSum;
        }
    }
}

template <typename T>
IntegralImage<T>::~IntegralImage() = default;

// Only the unsigned int result from an unsigned char source is instantiated here.
template class IntegralImage<unsigned int>;
template IntegralImage<unsigned int>::IntegralImage(const BaseLayer<unsigned char>&);

}  // namespace keldra
