#pragma once

#include <Eigen/Core>

namespace keldra {

// The 4 x 4 matrix work of plane reconstruction's camera pose: inverses of projections and
// poses, and poses whose rotation drifted from orthonormal.

// The general inverse of `m` by its cofactors, computed in double and rounded to float. False,
// with `inverse` untouched, when `m` is singular or the inverse is not finite (a zero
// projection, as image trackers report, or entries that are not numbers).
bool invertByCofactors(const Eigen::Matrix4f& m, Eigen::Matrix4f& inverse);

// Makes the upper-left 3 x 3 of `pose` a rotation by Gram-Schmidt over its rows (row 0
// normalised, row 1 less its part along row 0, row 2 less its parts along rows 0 and 1, each
// normalised) and its bottom row (0, 0, 0, 1); the translation stays. False, with `pose` in an
// unspecified state, when the rows make no rotation (collinear, zero, not numbers, or a
// reflection).
bool orthonormalisePose(Eigen::Matrix4f& pose);

}  // namespace keldra
