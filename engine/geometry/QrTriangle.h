#pragma once

#include "engine/geometry/SmallSvd.h"

#include <array>

namespace keldra {

// The upper triangle R of a QR decomposition A = Q R of a matrix A of `width` columns and any
// number of rows, built one row at a time by plane rotations, so that A itself is never held.
// R^T R = A^T A: R has A's singular values and right singular vectors, yet its condition is
// that of A, where forming A^T A would square it and lose half the digits of the smallest
// singular directions in single precision. Rows of zeros change nothing.
class QrTriangle {
public:
    // 1 <= width <= SmallSvd::kMaxSize; R starts at zero.
    explicit QrTriangle(int width);

    // Folds one row of `width` values into R.
    void addRow(const float* row);

    // The unit vector x that minimises |A x|, the right singular vector of A's smallest singular
    // value, into `x` (`width` values). A non-finite entry gives NaN everywhere.
    void nullVector(float* x) const;

private:
    // The null vector by back-substitution when R's last row is zero and the rows above fix it;
    // false, `x` then meaningless, otherwise.
    bool backSubstitutedNullVector(float* x) const;

    int _width;
    std::array<float, SmallSvd::kMaxSize * SmallSvd::kMaxSize> _r{};
};

}  // namespace keldra
