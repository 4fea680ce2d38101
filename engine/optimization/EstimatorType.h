#pragma once

#include <cstdint>

namespace keldra {

// The robust loss applied to a squared error. The least-squares solver reads Huber, Cauchy, Tukey
// and PseudoHuber as losses of a term's squared residual norm and every other value, stored ones
// included, as plain squares; the pose estimators read the same numbering as M-estimator weights.
// Values outside the named ones may arrive from stored settings, so the type holds any int32.
enum class EstimatorType : std::int32_t {
    NoLoss = 0,
    Huber = 1,
    Cauchy = 2,
    Tukey = 3,
    RootMeanSquare = 4,
    PseudoHuber = 5,
};

}  // namespace keldra
