/*
 * Linear scans for the max-pooling layer: find_block_max takes each column's maximum from find_max
 * and keeps it only when strictly larger than the best so far.
 */
#include "engine/nn/BlockMax.h"

namespace MiniDNN::internal {

int find_max(const Scalar* values, int n) {
    int largest = 0;
    for (int i = 1; i < n; ++i) {
        if (values[i] > values[largest]) {
            largest = i;
        }
    }
    return largest;
}

Scalar find_block_max(const Scalar* values, int rows, int columns, int column_stride, int& offset) {
    offset = find_max(values, rows);
    Scalar largest = values[offset];
    for (int c = 1; c < columns; ++c) {
        const Scalar* column = values + static_cast<std::ptrdiff_t>(c) * column_stride;
        const int row = find_max(column, rows);
        if (column[row] > largest) {
            largest = column[row];
            // With column_stride 5, a maximum in row 1 of column 2 gives offset 11.
            offset = row + c * column_stride;
        }
    }
    return largest;
}

}  // namespace MiniDNN::internal
