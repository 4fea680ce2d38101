#pragma once

#include <TooN/TooN.h>

namespace keldra {

// Gram-Schmidt over the rows of `rows`, in order: row 0 normalised, row 1 less its part along
// row 0 and normalised, row 2 less its parts along rows 0 and 1 and normalised. False, with
// `rows` in an unspecified state, when a norm on the way is not finite or at most 1e-6 (rows
// that are collinear, zero or not numbers), or when the result is not right-handed: such rows
// make no rotation.
bool orthonormaliseRows(TooN::Matrix<3, 3, float>& rows);

}  // namespace keldra
