/*
 * Gives the compute engine's CPU kernels a layer-based call shape. Each adapter unpacks the
 * `BaseLayer` arguments into raw data pointers plus the input's width and height, calls the
 * matching kernel, and returns true whatever the kernel did. The byte-in, byte-out kernels share
 * `runByteKernel`. The gradient, Laplacian, colour-conversion and pyramid adapters call their
 * kernels directly.
 */
#include "engine/compute/CpuAdapters.h"

#include "engine/compute/kernels/Gaussian.h"
#include "engine/compute/kernels/Laplacian.h"
#include "engine/compute/kernels/PreparePyramid.h"
#include "engine/compute/kernels/Scharr.h"
#include "engine/compute/kernels/Subsample.h"
#include "engine/compute/kernels/YuvToRgb.h"
#include "engine/foundation/BaseLayer.h"
#include "engine/foundation/Level.h"

namespace cmp {

namespace {

using ByteKernel = void (*)(unsigned char*, unsigned char*, int, int);

// Shared body for every kernel that reads one 8-bit layer and writes another of the same element
// type. Only the input's dimensions reach the kernel, so the output layer must already hold
// whatever the kernel writes for that size.
bool runByteKernel(ByteKernel kernel, const keldra::BaseLayer<unsigned char>& input,
                   keldra::BaseLayer<unsigned char>& output) {
    kernel(input.data, output.data, input.width, input.height);
    return true;
}

}  // namespace

bool subsample_1_2_CPU(const keldra::BaseLayer<unsigned char>& input, keldra::BaseLayer<unsigned char>& output) {
    return runByteKernel(subsample_1_2, input, output);
}

bool subsample_1_4_CPU(const keldra::BaseLayer<unsigned char>& input, keldra::BaseLayer<unsigned char>& output) {
    return runByteKernel(subsample_1_4, input, output);
}

bool subsample_2_3_CPU(const keldra::BaseLayer<unsigned char>& input, keldra::BaseLayer<unsigned char>& output) {
    return runByteKernel(subsample_2_3, input, output);
}

bool subsample_3_4_CPU(const keldra::BaseLayer<unsigned char>& input, keldra::BaseLayer<unsigned char>& output) {
    return runByteKernel(subsample_3_4, input, output);
}

bool subsample_3_8_CPU(const keldra::BaseLayer<unsigned char>& input, keldra::BaseLayer<unsigned char>& output) {
    return runByteKernel(subsample_3_8, input, output);
}

bool gaussian_CPU(const keldra::BaseLayer<unsigned char>& input, keldra::BaseLayer<unsigned char>& output) {
    // This is the dispatching `cmp::gaussian_reference`, the vectorised kernel chosen for this
    // machine, not `cmp::reference::gaussian_reference`. It writes only rows and columns 2 to
    // size-3, so the output's border keeps whatever it held before.
    return runByteKernel(gaussian_reference, input, output);
}

bool scharr_CPU(const keldra::BaseLayer<unsigned char>& input, keldra::BaseLayer<short>& gradientX,
                keldra::BaseLayer<short>& gradientY) {
    // Both gradient layers are written using the input's dimensions, so each must be sized for the
    // input.
    scharr(input.data, gradientX.data, gradientY.data, input.width, input.height);
    return true;
}

bool laplacian_CPU(const keldra::BaseLayer<unsigned char>& input, keldra::BaseLayer<short>& output) {
    laplacian(input.data, output.data, input.width, input.height);
    return true;
}

bool yuv_nv21_to_rgb_CPU(unsigned char* rgb, unsigned char const* luma, unsigned char const* chroma, int width,
                         int height) {
    yuv_nv21_to_rgb(rgb, luma, chroma, width, height);
    return true;
}

bool yuv_420_to_rgb_CPU(unsigned char* rgb, unsigned char const* luma, unsigned char const* cb,
                        unsigned char const* cr, int width, int height) {
    yuv_420_to_rgb(rgb, luma, cb, cr, width, height);
    return true;
}

bool preparePyramid_CPU(keldra::BaseLayer<unsigned char>& image, std::vector<keldra::Level>& levels) {
    // The image is passed non-const, as `preparePyramid` takes it.
    preparePyramid(image, levels);
    return true;
}

}  // namespace cmp
