#pragma once

#include <Eigen/Core>

namespace keldra {

// The Jacobian of all residuals as the minimisers and linear solvers keep it: single precision,
// stored row by row, so that each term writes its derivative rows in place through the row
// pointers of its layout (JacobianInitializer).
using JacobianMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

}  // namespace keldra
