/*
 * Computes robust residual scales from the median of squared errors. calculateSigmaForLossFunction
 * returns a scale from float squared norms, and calculateSquaredRobustScale returns a squared
 * scale from double squared errors. Both reorder their vector in place, moving unusable values
 * behind the usable ones. Estimators without a tuning constant get a mean-based value or 1
 * instead.
 */
#include "engine/optimization/RobustScale.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace keldra {

namespace {

// A squared norm is at least 0; NaN compares false.
bool usable(float value) { return value >= 0.0f; }

// Unlike usable, this also drops infinities but keeps negative values.
bool finite(double value) { return std::isfinite(value); }

}  // namespace

float calculateSigmaForLossFunction(EstimatorType type, std::vector<float>& values, float factor) {
    float tuning = 0.0f;
    switch (static_cast<int>(type)) {
        case static_cast<int>(EstimatorType::Huber):
        case static_cast<int>(EstimatorType::PseudoHuber):
            tuning = 1.345f;
            break;
        case static_cast<int>(EstimatorType::Cauchy):
            tuning = 2.3849f;
            break;
        case static_cast<int>(EstimatorType::Tukey):
            tuning = 4.6851f;
            break;
        case static_cast<int>(EstimatorType::RootMeanSquare): {
            float sum = 0.0f;
            std::int32_t count = 0;
            for (const float value : values) {
                if (usable(value)) {
                    sum += value;
                    ++count;
                }
            }
            // With squared norms 1, 4 and NaN, this gives sqrt(5 / 2) ≈ 1.58. With none usable, it
            // gives 1.
            return count > 0 ? std::sqrt(sum / static_cast<float>(count)) : 1.0f;
        }
        default:
            return 1.0f;
    }

    // The selection needs an order, which NaN does not have: usable values first.
    const auto usableEnd = std::partition(values.begin(), values.end(), usable);
    const std::int32_t n = static_cast<std::int32_t>(usableEnd - values.begin());
    if (n == 0) {
        return 1.0f;
    }
    // For even n this is the upper median: n = 4 picks the third smallest.
    const auto middle = values.begin() + n / 2;
    std::nth_element(values.begin(), middle, usableEnd);
    // 2n - 6 is at most 0 for n ≤ 3, so small samples use 2 instead, a correction of 3.5. For n =
    // 5, d = 4, and a median of 4 gives 2 * 2.25 * factor * 1.345.
    const std::int32_t d = n < 4 ? 2 : 2 * n - 6;
    return std::sqrt(*middle) * ((5.0f / static_cast<float>(d) + 1.0f) * factor) * tuning;
}

double calculateSquaredRobustScale(std::vector<double>& squaredErrors, EstimatorType type) {
    double tuning = 0.0;
    switch (static_cast<int>(type)) {
        case static_cast<int>(EstimatorType::Huber):
            tuning = 1.345;
            break;
        case static_cast<int>(EstimatorType::Cauchy):
        // Cauchy shares Tukey's constant here, unlike in calculateSigmaForLossFunction.
        case static_cast<int>(EstimatorType::Tukey):
            tuning = 4.6851;
            break;
        default: {
            double sum = 0.0;
            std::size_t count = 0;
            for (const double value : squaredErrors) {
                if (finite(value)) {
                    sum += value;
                    ++count;
                }
            }
            // The mean of squared errors is already a squared scale; it is 0 when none is finite.
            return count > 0 ? sum / static_cast<double>(count) : 0.0;
        }
    }

    // Sorting needs an order, which NaN does not have: finite values first.
    const auto finiteEnd = std::partition(squaredErrors.begin(), squaredErrors.end(), finite);
    const std::size_t n = static_cast<std::size_t>(finiteEnd - squaredErrors.begin());
    if (n == 0) {
        return 0.0;
    }
    // Only element n/2 is read after the sort.
    std::sort(squaredErrors.begin(), finiteEnd);
    const double median = squaredErrors[n / 2];
    // Below n = 4 the denominator would be 0 or negative, so the correction stays 1. For n = 5,
    // Huber and a median of 4 give a scale of 1.345 * 1.4826 * 2.25 * 2 ≈ 8.97, squared ≈ 80.5.
    const double correction = n < 4 ? 1.0 : 1.0 + 5.0 / (2.0 * static_cast<double>(n) - 6.0);
    const double scale = tuning * 1.4826 * correction * std::sqrt(median);
    return scale * scale;
}

}  // namespace keldra
