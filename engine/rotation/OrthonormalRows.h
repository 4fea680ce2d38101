#pragma once

#include <TooN/TooN.h>

namespace keldra {

// Makes the rows of a matrix that should hold a rotation an orthonormal, right-handed set, as
// TooN's own rotation does (Gram-Schmidt over the rows, in order: row 0 normalised, row 1 less
// its part along row 0 and normalised, row 2 less its parts along rows 0 and 1 and normalised,
// each by multiplying with the reciprocal of its norm), but refusing what is no rotation
// instead of asserting: false, with `rows` in an unspecified state, when a norm on the way is not
// finite or at most 1e-6 (rows that are collinear, zero or not numbers), or when the result is
// not right-handed (a mirroring, or no numbers). Every caller decides for itself what a refused
// matrix means to it.
template <typename T>
bool orthonormaliseRows(TooN::Matrix<3, 3, T>& rows);

extern template bool orthonormaliseRows<float>(TooN::Matrix<3, 3, float>& rows);
extern template bool orthonormaliseRows<double>(TooN::Matrix<3, 3, double>& rows);

}  // namespace keldra
