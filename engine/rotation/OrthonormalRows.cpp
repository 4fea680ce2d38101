#include "engine/rotation/OrthonormalRows.h"

#include <cmath>

namespace keldra {

namespace {

// Scales the row to unit length; false when its norm is not finite or too small to give it a
// direction.
template <typename T>
bool normaliseRow(TooN::Matrix<3, 3, T>& rows, int row) {
    const T norm = std::sqrt(rows[row] * rows[row]);
    if (!std::isfinite(norm) || !(norm > T(1e-6))) {
        return false;
    }
    rows[row] *= T(1) / norm;
    return true;
}

}  // namespace

template <typename T>
bool orthonormaliseRows(TooN::Matrix<3, 3, T>& rows) {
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
    return (rows[0] ^ rows[1]) * rows[2] > T(0);
}

template bool orthonormaliseRows<float>(TooN::Matrix<3, 3, float>& rows);
template bool orthonormaliseRows<double>(TooN::Matrix<3, 3, double>& rows);

}  // namespace keldra
