#include "engine/geometry/OrthonormalRows.h"

#include <cmath>

namespace keldra {

namespace {

constexpr float kSmallestRowNorm = 1e-6f;

// Divides the row by its norm; false when the norm is not finite or too small.
bool normaliseRow(TooN::Matrix<3, 3, float>& rows, int row) {
    const float norm = std::sqrt(rows[row] * rows[row]);
    if (!std::isfinite(norm) || !(norm > kSmallestRowNorm)) {
        return false;
    }
    rows[row] /= norm;
    return true;
}

}  // namespace

bool orthonormaliseRows(TooN::Matrix<3, 3, float>& rows) {
    if (!normaliseRow(rows, 0)) {
        return false;
    }
    rows[1] -= rows[0] * (rows[0] * rows[1]);
    if (!normaliseRow(rows, 1)) {
        return false;
    }
    rows[2] -= rows[0] * (rows[0] * rows[2]);
    rows[2] -= rows[1] * (rows[1] * rows[2]);
    if (!normaliseRow(rows, 2)) {
        return false;
    }
    // Written so that a determinant that is not a number fails too.
    return (rows[0] ^ rows[1]) * rows[2] > 0.0f;
}

}  // namespace keldra
