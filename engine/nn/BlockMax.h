#pragma once

#include "engine/nn/Types.h"

// The maximum searches of the max-pooling layer. Both keep the first maximum: a later value
// replaces the current one only when it is strictly greater, so a value that is not a number
// never replaces one, and one in the first place is never replaced.
namespace MiniDNN::internal {

// The index of the largest of the first n values (n >= 1).
int find_max(const Scalar* values, int n);

// The largest value of a block of `rows` x `columns` values whose element (r, c) is
// values[r + c x column_stride], searched column by column; `offset` gets r + c x column_stride
// of the first maximum in column order.
Scalar find_block_max(const Scalar* values, int rows, int columns, int column_stride, int& offset);

}  // namespace MiniDNN::internal
