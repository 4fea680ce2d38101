/*
 * Inverts 4 x 4 matrices by cofactor expansion and restores the rotation block of a pose. minor3
 * supplies each 3 x 3 minor, and invertByCofactors builds the adjugate from them in double.
 * orthonormalisePose copies the pose's 3 x 3 block into a TooN matrix, has orthonormaliseRows fix
 * it, and copies it back.
 */
#include "engine/planes/PoseMatrices.h"

#include "engine/geometry/OrthonormalRows.h"

#include <cmath>

namespace keldra {

namespace {

// Determinant of the 3 x 3 minor of `m` without row `r` and column `c`.
double minor3(const Eigen::Matrix4d& m, int r, int c) {
    // The three kept indices in ascending order, so each minor keeps the orientation of its rows
    // and columns; e.g. r = 1 gives rows {0, 2, 3}.
    int rows[3];
    int columns[3];
    for (int i = 0, k = 0; i < 4; ++i) {
        if (i != r) {
            rows[k++] = i;
        }
    }
    for (int j = 0, k = 0; j < 4; ++j) {
        if (j != c) {
            columns[k++] = j;
        }
    }
    const auto at = [&](int i, int j) { return m(rows[i], columns[j]); };
    // Expansion of the 3 x 3 determinant along its first row.
    return at(0, 0) * (at(1, 1) * at(2, 2) - at(1, 2) * at(2, 1)) -
           at(0, 1) * (at(1, 0) * at(2, 2) - at(1, 2) * at(2, 0)) +
           at(0, 2) * (at(1, 0) * at(2, 1) - at(1, 1) * at(2, 0));
}

}  // namespace

bool invertByCofactors(const Eigen::Matrix4f& m, Eigen::Matrix4f& inverse) {
    const Eigen::Matrix4d a = m.cast<double>();
    Eigen::Matrix4d cofactors;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            // Checkerboard sign: (r + c) even is +, so (0, 1) is - and (1, 1) is +.
            const double sign = (r + c) % 2 == 0 ? 1.0 : -1.0;
            cofactors(r, c) = sign * minor3(a, r, c);
        }
    }
    // Laplace expansion along row 0: the sum of a(0, c) times cofactor(0, c).
    const double determinant = a.row(0).dot(cofactors.row(0));
    if (!std::isfinite(determinant) || determinant == 0.0) {
        return false;
    }
    // The inverse is the adjugate (the transposed cofactors) over the determinant. A tiny but
    // nonzero determinant can still overflow to infinity when rounded to float, hence the second
    // check.
    const Eigen::Matrix4f result = (cofactors.transpose() / determinant).cast<float>();
    if (!result.allFinite()) {
        return false;
    }
    inverse = result;
    return true;
}

bool orthonormalisePose(Eigen::Matrix4f& pose) {
    TooN::Matrix<3, 3, float> rows;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            rows(r, c) = pose(r, c);
        }
    }
    if (!orthonormaliseRows(rows)) {
        return false;
    }
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            pose(r, c) = rows(r, c);
        }
    }
    // The bottom row is reset to (0, 0, 0, 1) whatever it held before.
    pose.row(3) << 0.0f, 0.0f, 0.0f, 1.0f;
    return true;
}

}  // namespace keldra
