#pragma once

#include "engine/optimization/EstimatorType.h"

#include <cmath>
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

// The pose M-estimator's rules, which also weight other refinements of a few parameters from
// image measurements. Unlike the minimisers' group scale above they work in double precision
// and return the squared scale s^2.
//
// Squared robust scale of a list of n squared errors:
//   Huber                s = 1.345  * 1.4826 * k * sqrt(m)
//   Cauchy, Tukey        s = 4.6851 * 1.4826 * k * sqrt(m)
//   every other type     s^2 = the mean of the errors, which keep their order
// with m the upper median (index n / 2 of the errors sorted ascending; the list is left sorted)
// and k = 1 + 5 / (2n - 6) the small-sample correction, 1 for fewer than four errors (where the
// correction would divide by zero or turn negative). 1.4826 makes the median absolute deviation
// a standard deviation for normally distributed errors. Errors that are not finite are left out
// (and moved behind the others); with none left the result is 0.
double calculateSquaredRobustScale(std::vector<double>& squaredErrors, EstimatorType type);

// Weight of one squared error e at the squared robust scale s2:
//   Huber   1 when e < s2, else sqrt(s2 / e)
//   Cauchy  1 / (1 + e / s2)
//   Tukey   0 when e > s2, else (1 - e / s2)^2
//   every other type 1.
// An error that is not a number weighs 0; an error of 0 weighs 1 even at s2 = 0, the limit of
// every rule, where the formulas would give 0 / 0.
// Inline: pose estimates weigh every point of every step by it.
inline double calculateRobustWeight(double squaredError, double squaredScale, EstimatorType type) {
    if (std::isnan(squaredError)) {
        return 0.0;
    }
    if (squaredError == 0.0) {
        return 1.0;
    }
    switch (static_cast<int>(type)) {
        case static_cast<int>(EstimatorType::Huber):
            return squaredError < squaredScale ? 1.0 : std::sqrt(squaredScale / squaredError);
        case static_cast<int>(EstimatorType::Cauchy):
            return 1.0 / (1.0 + squaredError / squaredScale);
        case static_cast<int>(EstimatorType::Tukey): {
            if (squaredError > squaredScale) {
                return 0.0;
            }
            const double remaining = 1.0 - squaredError / squaredScale;
            return remaining * remaining;
        }
        default:
            return 1.0;
    }
}

}  // namespace keldra
