#pragma once

#include <Eigen/Core>

#include <map>
#include <string>

// The value types of the small neural-network library.
namespace MiniDNN {

using Scalar = float;
// A batch: one column per observation, one row per value.
using Matrix = Eigen::Matrix<Scalar, Eigen::Dynamic, Eigen::Dynamic>;
using Vector = Eigen::Matrix<Scalar, Eigen::Dynamic, 1>;
// Class labels given to output layers, one per observation.
using IntegerVector = Eigen::Matrix<int, 1, Eigen::Dynamic>;
// A network's structure by key ("Nlayers", "in_size0", ...). Writers insert without replacing:
// a key already present keeps its value.
using MetaInfo = std::map<std::string, int>;

}  // namespace MiniDNN
