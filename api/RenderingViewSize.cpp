#include "api/RenderingViewSize.h"

#include <gsl/narrow>

#include <cmath>
#include <limits>

namespace ovrix::ios {
namespace {

int wholePoints(CGFloat extent) {
    const double rounded = std::round(extent);
    // Checked before narrowing: converting a double beyond int is undefined, not an error.
    if (!(rounded >= std::numeric_limits<int>::min() && rounded <= std::numeric_limits<int>::max())) {
        return 0;
    }
    return gsl::narrow<int>(rounded);
}

}  // namespace

ovrix::sdk::Size<int> renderingViewSize(const CGRect& rect) {
    return {wholePoints(rect.size.width), wholePoints(rect.size.height)};
}

}  // namespace ovrix::ios
