#include "engine/nn/Convolution.h"

#include <algorithm>

namespace MiniDNN::internal {

namespace {

using Index = Eigen::Index;

// Row `first_row + y` of the unrolled matrix takes, for every column c of the channel image
// (column-major, `height` rows), its `window_height` values from row y on, at columns
// c x window_height onward.
void unroll_channel(const Scalar* channel, Index height, Index width, Index window_height, Index rows,
                    RowMajorMatrix& unrolled, Index first_row) {
    for (Index y = 0; y < rows; ++y) {
        Scalar* row = unrolled.data() + (first_row + y) * unrolled.cols();
        for (Index c = 0; c < width; ++c) {
            std::copy_n(channel + c * height + y, window_height, row + c * window_height);
        }
    }
}

// The result holds, for image k, output channel o and output column x, the image's column in
// rows k x height ... of column x x channels + o; the destination takes them image after image,
// channel after channel, column after column.
void reorder(const Matrix& result, Index images, Index channels, Index height, Index width, Scalar* destination) {
    for (Index k = 0; k < images; ++k) {
        for (Index o = 0; o < channels; ++o) {
            for (Index x = 0; x < width; ++x) {
                const Scalar* column = result.data() + (x * channels + o) * result.rows() + k * height;
                destination = std::copy_n(column, height, destination);
            }
        }
    }
}

}  // namespace

void convolve_valid(const ConvDims& dims, const Scalar* source, bool per_image, int n, const Scalar* filters,
                    Scalar* destination, ConvWorkspace& workspace) {
    if (n == 0) {
        return;
    }
    const Index height = dims.in_height;
    const Index width = dims.in_width;
    const Index window_height = dims.window_height;
    const Index window = window_height * dims.window_width;
    const Index out_height = dims.out_height;
    const Index out_channels = dims.out_channels;
    const Index image = height * width;

    RowMajorMatrix& unrolled = workspace.unrolled;
    Matrix& result = workspace.result;
    unrolled.resize(n * out_height, window_height * width);
    result.resize(n * out_height, out_channels * dims.out_width);
    result.setZero();
    for (Index i = 0; i < dims.in_channels; ++i) {
        for (Index k = 0; k < n; ++k) {
            const Index first = per_image ? k * dims.in_channels + i : i * n + k;
            unroll_channel(source + first * image, height, width, window_height, out_height, unrolled,
                           k * out_height);
        }
        const Eigen::Map<const Matrix> kernel(filters + i * out_channels * window, window, out_channels);
        // Window position x covers image columns x ... x + window_width - 1, which are the
        // unrolled columns x window_height onward.
        for (Index x = 0; x < dims.out_width; ++x) {
            result.middleCols(x * out_channels, out_channels).noalias() +=
                unrolled.middleCols(x * window_height, window) * kernel;
        }
    }
    reorder(result, n, out_channels, out_height, dims.out_width, destination);
}

void convolve_full(const ConvDims& dims, const Scalar* source, int n, const Scalar* filters, Scalar* destination,
                   ConvWorkspace& workspace) {
    if (n == 0) {
        return;
    }
    const Index height = dims.in_height;
    const Index width = dims.in_width;
    const Index window_height = dims.window_height;
    const Index window_width = dims.window_width;
    const Index window = window_height * window_width;
    const Index in_channels = dims.in_channels;
    const Index out_channels = dims.out_channels;
    const Index full_height = height + window_height - 1;
    const Index full_width = width + window_width - 1;

    // Rows are padded here; columns outside the image are left out by moving_product.
    Matrix& padded = workspace.padded;
    padded.resize(height + 2 * (window_height - 1), n * in_channels * width);
    padded.setZero();
    padded.middleRows(window_height - 1, height) = Eigen::Map<const Matrix>(source, height, padded.cols());

    // Column q x out_channels + p: filter block p x in_channels + q turned by 180 degrees.
    Matrix& rotated = workspace.rotated;
    rotated.resize(window, in_channels * out_channels);
    for (Index q = 0; q < in_channels; ++q) {
        for (Index p = 0; p < out_channels; ++p) {
            const Scalar* block = filters + (p * in_channels + q) * window;
            std::reverse_copy(block, block + window, rotated.col(q * out_channels + p).data());
        }
    }

    RowMajorMatrix& unrolled = workspace.unrolled;
    Matrix& result = workspace.result;
    unrolled.resize(n * full_height, window_height * width);
    result.resize(n * full_height, out_channels * full_width);
    result.setZero();
    for (Index q = 0; q < in_channels; ++q) {
        for (Index k = 0; k < n; ++k) {
            const Scalar* channel = padded.data() + (k * in_channels + q) * width * padded.rows();
            unroll_channel(channel, padded.rows(), width, window_height, full_height, unrolled, k * full_height);
        }
        moving_product(static_cast<int>((window_width - 1) * window_height), static_cast<int>(window_height),
                       unrolled, rotated.middleCols(q * out_channels, out_channels), result);
    }
    reorder(result, n, out_channels, full_height, full_width, destination);
}

void moving_product(int padding, int step, const RowMajorMatrix& unrolled, const Eigen::Ref<const Matrix>& kernel,
                    Matrix& result) {
    const Index columns = unrolled.cols();
    const Index kernel_rows = kernel.rows();
    const Index block = kernel.cols();
    Index b = 0;
    // Window b starts at unrolled column first = b x step - padding.
    Index first = -padding;
    for (; first < 0 && (b + 1) * step <= columns; ++b, first += step) {
        const Index inside = (b + 1) * step;
        result.middleCols(b * block, block).noalias() += unrolled.leftCols(inside) * kernel.bottomRows(inside);
    }
    for (; (b + 1) * step <= columns; ++b, first += step) {
        result.middleCols(b * block, block).noalias() += unrolled.middleCols(first, kernel_rows) * kernel;
    }
    for (; first < columns; ++b, first += step) {
        if (first > 0) {
            const Index inside = columns - first;
            result.middleCols(b * block, block).noalias() += unrolled.rightCols(inside) * kernel.topRows(inside);
        } else {
            result.middleCols(b * block, block).noalias() += unrolled * kernel.middleRows(-first, columns);
        }
    }
}

}  // namespace MiniDNN::internal
