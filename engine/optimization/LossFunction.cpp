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
            const float ratio = 1.0f + s / b;
            return {b * std::log(ratio), std::max(1.0f / ratio, kMinWeight)};
        }
        case static_cast<int>(EstimatorType::Tukey): {
            if (s <= b) {
                const float remaining = 1.0f - s / b;
                return {b / 3.0f * (1.0f - remaining * remaining * remaining), remaining * remaining};
            }
            return {b / 3.0f, 0.0f};
        }
        case static_cast<int>(EstimatorType::PseudoHuber): {
            const float root = std::sqrt(1.0f + s / b);
            return {2.0f * b * (root - 1.0f), std::max(1.0f / root, kMinWeight)};
        }
        default:
            return {s, 1.0f};
    }
}

}  // namespace keldra
