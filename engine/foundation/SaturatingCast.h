#pragma once

#include <cmath>
#include <limits>
#include <type_traits>

namespace keldra {

// `value` truncated towards zero into the integer type, or the type's nearer limit when it lies
// beyond it; not-a-number gives 0. For values computed from outside data (a configured radius
// times a resolution factor), where a plain conversion of an out-of-range value is undefined.
template <typename Int>
Int saturatingCast(double value) {
    static_assert(std::is_integral_v<Int>, "an integer type");
    if (std::isnan(value)) {
        return 0;
    }
    // Both limits are exact in double for types of up to 53 bits; the upper one of wider types
    // rounds up to a power of two, which the comparison keeps out.
    constexpr double kLowest = static_cast<double>(std::numeric_limits<Int>::lowest());
    constexpr double kBeyondMax = static_cast<double>(std::numeric_limits<Int>::max() / 2 + 1) * 2.0;
    if (value <= kLowest) {
        return std::numeric_limits<Int>::lowest();
    }
    if (value >= kBeyondMax) {
        return std::numeric_limits<Int>::max();
    }
    return static_cast<Int>(value);
}

}  // namespace keldra
