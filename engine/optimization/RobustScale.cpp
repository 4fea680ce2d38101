#include "engine/optimization/RobustScale.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace keldra {

namespace {

// A squared norm is at least 0; NaN compares false.
bool usable(float value) { return value >= 0.0f; }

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
    const auto middle = values.begin() + n / 2;
    std::nth_element(values.begin(), middle, usableEnd);
    const std::int32_t d = n < 4 ? 2 : 2 * n - 6;
    return std::sqrt(*middle) * ((5.0f / static_cast<float>(d) + 1.0f) * factor) * tuning;
}

}  // namespace keldra
