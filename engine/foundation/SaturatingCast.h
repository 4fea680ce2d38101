#pragma once

#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>

namespace keldra {

namespace saturating_cast_detail {

// Both limits are exact in double for types of up to 53 bits; the upper one of wider types
// rounds up to a power of two, which the comparisons keep out.
template <typename Int>
constexpr double kLowest = static_cast<double>(std::numeric_limits<Int>::lowest());
template <typename Int>
constexpr double kBeyondMax = static_cast<double>(std::numeric_limits<Int>::max() / 2 + 1) * 2.0;

}  // namespace saturating_cast_detail

// `value` truncated towards zero into the integer type, or the type's nearer limit when it lies
// beyond it; not-a-number gives 0. For values computed from outside data (a configured radius
// times a resolution factor), where a plain conversion of an out-of-range value is undefined.
template <typename Int>
Int saturatingCast(double value) {
    static_assert(std::is_integral_v<Int>, "an integer type");
    if (std::isnan(value)) {
        return 0;
    }
    if (value <= saturating_cast_detail::kLowest<Int>) {
        return std::numeric_limits<Int>::lowest();
    }
    if (value >= saturating_cast_detail::kBeyondMax<Int>) {
        return std::numeric_limits<Int>::max();
    }
    return static_cast<Int>(value);
}

// `value` truncated towards zero into the integer type when the result lies within it; nothing
// for not-a-number, the infinities and values beyond the type. For outside values that no limit
// stands in for (a device's frame time: a clamped one would be a wrong time).
template <typename Int>
std::optional<Int> checkedCast(double value) {
    static_assert(std::is_integral_v<Int>, "an integer type");
    // Comparisons with not-a-number are false.
    if (!(std::trunc(value) >= saturating_cast_detail::kLowest<Int>) ||
        !(value < saturating_cast_detail::kBeyondMax<Int>)) {
        return std::nullopt;
    }
    return static_cast<Int>(value);
}

}  // namespace keldra
