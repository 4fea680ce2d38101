#pragma once

#include "engine/optimization/EstimatorType.h"

#include <vector>

namespace keldra {

// Robust scale of a set of squared residual norms, for reweighting a loss group:
//   Huber, pseudo-Huber  sqrt(v) (5/d + 1) factor 1.345
//   Cauchy               sqrt(v) (5/d + 1) factor 2.3849
//   Tukey                sqrt(v) (5/d + 1) factor 4.6851
//   RootMeanSquare       sqrt(mean of the values)   (factor unused, values not reordered)
//   every other type     1
// with v the median (the upper middle value for an even count n, found by selection, which
// leaves `values` partially ordered) and d = 2n - 6, the small-sample correction. The constants
// are the 95 %-efficiency tuning constants of the estimators.
//
// NaN and negative entries are no squared norms: they are left out (and moved behind the others).
// Fewer than four usable values take the correction of four (d = 2), which keeps the scale finite
// and positive for a positive median; with no usable value at all the result is 1.
float calculateSigmaForLossFunction(EstimatorType type, std::vector<float>& values, float factor);

}  // namespace keldra
