#pragma once

#include "engine/nn/ConvDims.h"
#include "engine/nn/Types.h"

#include <Eigen/Core>

// The convolutions of the convolutional layer, as dense block products of unrolled images with
// filter matrices.
//
// Filters: one block of window_height x window_width values (column-major) per pair of input
// channel i and output channel o, block i x out_channels + o; so the filters of input channel i
// form a column-major matrix of window_height x window_width rows and out_channels columns.
namespace MiniDNN::internal {

using RowMajorMatrix = Eigen::Matrix<Scalar, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// The working matrices of the convolutions, kept by their caller so that repeated calls of one
// geometry and batch size allocate nothing.
struct ConvWorkspace {
    RowMajorMatrix unrolled;
    Matrix result;
    // convolve_full only: the source padded by rows, and the filters turned by 180 degrees.
    Matrix padded;
    Matrix rotated;
};

// The valid cross-correlation (the window is not flipped), no bias: for each of the n images,
// output channel o, row y and column x, the sum over input channels i and window rows t and
// columns s of S(i, y + t, x + s) W(i, o, t, s), written image after image, channel after
// channel, column-major. With `per_image` the source holds n images of in_channels channels
// each; without, in_channels groups of n single-channel images. With n = 0 nothing is written.
void convolve_valid(const ConvDims& dims, const Scalar* source, bool per_image, int n, const Scalar* filters,
                    Scalar* destination, ConvWorkspace& workspace);

// The full convolution: output images of (in_height + window_height - 1) x
// (in_width + window_width - 1), F(p, y, x) = the sum over q, t, s of S(q, y - t, x - s)
// B(p x in_channels + q, t, s) over the terms inside the source image. Filter block J connects
// input channel J mod in_channels to output channel J div in_channels (the layer's layout with
// input and output swapped). The source holds n images of in_channels channels.
void convolve_full(const ConvDims& dims, const Scalar* source, int n, const Scalar* filters, Scalar* destination,
                   ConvWorkspace& workspace);

// Adds into `result`'s column blocks b x kernel.cols() ... the products of the windows of
// `unrolled` (window b starts at column b x step - padding and spans kernel.rows() columns, of
// which only the part inside `unrolled` counts) with the kernel rows that line up with that
// part. `padding` is kernel.rows() - step.
void moving_product(int padding, int step, const RowMajorMatrix& unrolled, const Eigen::Ref<const Matrix>& kernel,
                    Matrix& result);

}  // namespace MiniDNN::internal
