/*
 * Rounds each dimension of a view rectangle with std::round and passes it to wholePoints; an empty
 * result becomes 0 in the size and false in the check.
 */
#include "api/RenderingViewSize.h"

#include "platform/ios/WholePoints.h"

#include <cmath>
#include <optional>

namespace ovrix::ios {
namespace {

// Halves go away from zero: 320.5 gives 321.
std::optional<int> roundedPoints(CGFloat extent) {
    return wholePoints(std::round(extent));
}

}  // namespace

ovrix::sdk::Size<int> renderingViewSize(const CGRect& rect) {
    return {roundedPoints(rect.size.width).value_or(0), roundedPoints(rect.size.height).value_or(0)};
}

bool hasWholePointsSize(const CGRect& rect) {
    return roundedPoints(rect.size.width).has_value() && roundedPoints(rect.size.height).has_value();
}

}  // namespace ovrix::ios
