#pragma once

namespace keldra {
template <typename T>
class BaseLayer;
}

namespace cmp {

// Sharpness of an 8-bit image: runs cmp::laplacian into `laplacian` (width * height values,
// rows `width` apart; only the kernel's window is written) and returns the mean and variance of
// |value| clipped to 255 over that window, (width - 4) * (height - 4) values. Images smaller
// than 5 in either direction have no window: mean and variance are 0.
void laplacian_mean_variance(unsigned char const* src, short* laplacian, int width, int height, float& mean,
                             float& variance);

// The compute engine's CPU implementation of the Laplacian statistics of `input` (its width,
// height and pixels, rows `width` bytes apart). The Laplacian goes into the pixels of
// `laplacianOut` when given (width * height values, rows `width` apart), else into a pooled
// scratch buffer. Always true.
bool laplacian_mean_variance_CPU(const keldra::BaseLayer<unsigned char>& input,
                                 keldra::BaseLayer<short>* laplacianOut, float& mean, float& variance);

}  // namespace cmp
