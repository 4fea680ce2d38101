#include "engine/optimization/LossFunction.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace keldra {

LossFunction LossFunction::evaluate(EstimatorType type, float s, float b) {
    constexpr float kMinWeight = std::numeric_limits<float>::min();
    switch (static_cast<int>(type)) {
        case static_cast<int>(EstimatorType::Huber):
            if (s <= b) {
                return {s, 1.0f};
            }
            return {2.0f * std::sqrt(b) * std::sqrt(s) - b, std::max(std::sqrt(b) / std::sqrt(s), kMinWeight)};
        case static_cast<int>(EstimatorType::Cauchy): {
            // log1p keeps the digits of residuals small against the threshold, which rounding
            // 1 + s / b first would lose.
            const float ratio = 1.0f + s / b;
            return {b * std::log1p(s / b), std::max(1.0f / ratio, kMinWeight)};
        }
        case static_cast<int>(EstimatorType::Tukey): {
            if (s <= b) {
                // b / 3 (1 - r^3) as s / 3 (1 + r + r^2): no cancellation for small residuals.
                const float remaining = 1.0f - s / b;
                return {s / 3.0f * (1.0f + remaining + remaining * remaining), remaining * remaining};
            }
            return {b / 3.0f, 0.0f};
        }
        case static_cast<int>(EstimatorType::PseudoHuber): {
            // 2 b (root - 1) as 2 s / (root + 1): no cancellation for small residuals.
            const float root = std::sqrt(1.0f + s / b);
            return {2.0f * s / (root + 1.0f), std::max(1.0f / root, kMinWeight)};
        }
        default:
            return {s, 1.0f};
    }
}

}  // namespace keldra
