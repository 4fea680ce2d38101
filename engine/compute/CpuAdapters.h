#pragma once

#include <vector>

namespace keldra {
class Level;
template <typename T>
class BaseLayer;
}  // namespace keldra

namespace cmp {

// The compute engine's CPU implementations of its image kernels: each takes the layers, runs
// the kernel on their pixels with the input's width and height (rows `width` elements apart) and
// returns true. Sizes are not checked; the caller sizes every output.

bool subsample_1_2_CPU(const keldra::BaseLayer<unsigned char>& input, keldra::BaseLayer<unsigned char>& output);
bool subsample_1_4_CPU(const keldra::BaseLayer<unsigned char>& input, keldra::BaseLayer<unsigned char>& output);
bool subsample_2_3_CPU(const keldra::BaseLayer<unsigned char>& input, keldra::BaseLayer<unsigned char>& output);
bool subsample_3_4_CPU(const keldra::BaseLayer<unsigned char>& input, keldra::BaseLayer<unsigned char>& output);
bool subsample_3_8_CPU(const keldra::BaseLayer<unsigned char>& input, keldra::BaseLayer<unsigned char>& output);

// 5x5 binomial smoothing (cmp::gaussian_reference).
bool gaussian_CPU(const keldra::BaseLayer<unsigned char>& input, keldra::BaseLayer<unsigned char>& output);

bool scharr_CPU(const keldra::BaseLayer<unsigned char>& input, keldra::BaseLayer<short>& gradientX,
                keldra::BaseLayer<short>& gradientY);

bool laplacian_CPU(const keldra::BaseLayer<unsigned char>& input, keldra::BaseLayer<short>& output);

bool yuv_nv21_to_rgb_CPU(unsigned char* rgb, unsigned char const* luma, unsigned char const* chroma, int width,
                         int height);
bool yuv_420_to_rgb_CPU(unsigned char* rgb, unsigned char const* luma, unsigned char const* cb,
                        unsigned char const* cr, int width, int height);

// Fills the pyramid (cmp::preparePyramid); its scratch buffers go back to the pool at once.
bool preparePyramid_CPU(keldra::BaseLayer<unsigned char>& image, std::vector<keldra::Level>& levels);

}  // namespace cmp
