#include "platform/ios/WholePoints.h"

namespace ovrix::ios {

std::optional<int> wholePoints(double extent) {
    // Both bounds are exact doubles; NaN fails both comparisons.
    constexpr double kBelowInt = -2147483649.0;
    constexpr double kAboveInt = 2147483648.0;
    if (!(extent > kBelowInt && extent < kAboveInt)) {
        return std::nullopt;
    }
    return static_cast<int>(extent);
}

}  // namespace ovrix::ios
