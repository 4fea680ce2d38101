#pragma once

#include <TooN/TooN.h>
#include <TooN/se3.h>

namespace keldra {

// The pose forms the object tracker's joint optimisation and its terms share.

// The angle-axis vector of `rotation`, through its unit quaternion (w, v): the angle
// 2 atan2(|v|, w), both arguments negated when w < 0, so of length at most pi; 2 v when v = 0.
// Not TooN's SO3::ln, whose half-turns and rounding differ in the last digits: histories and
// convergence tests compare these vectors with each other.
TooN::Vector<3, float> angleAxisOf(const TooN::SO3<float>& rotation);

// The pose as a 6-vector: its translation, then angleAxisOf its rotation.
TooN::Vector<6, float> poseVectorOf(const TooN::SE3<float>& pose);

// `pose` with the rows of its rotation made orthonormal again (Gram-Schmidt, row 0 first), as
// poses are before they are projected with or stored: products of float rotations drift.
TooN::SE3<float> withOrthonormalRotation(const TooN::SE3<float>& pose);

// `pose` after the increment `delta` (translation dt, then angle-axis rotation dw) on the left:
// R <- R(dw) R and t <- R(dw) t + dt, R(dw) with its rows made orthonormal again.
TooN::SE3<float> leftIncrement(const TooN::SE3<float>& pose, const TooN::Vector<6, float>& delta);

// Whether every element of the rotation and the translation is finite.
bool isFinitePose(const TooN::SE3<float>& pose);

}  // namespace keldra
