#pragma once

#include <TooN/TooN.h>

#include <array>

namespace keldra {

// The forms in which trackers hand a camera pose on.

// The 4 x 4 matrix of rotation R and translation t, column-major as OpenGL takes it (the target
// state's matrices).
void storeColumnMajor(const TooN::Matrix<3, 3, float>& R, const TooN::Vector<3, float>& t,
                      std::array<float, 16>& out);

}  // namespace keldra
