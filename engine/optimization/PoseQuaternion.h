#pragma once

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <vector>

namespace keldra {

// Writes a pose over `out` as its translation x, y, z, then its rotation's quaternion
// (w, x, y, z): the form statistics records and reports keep poses in. A vector that already
// holds seven values is reused.
void writeTranslationAndQuaternion(const TooN::SE3<float>& pose, std::vector<double>& out);

}  // namespace keldra
