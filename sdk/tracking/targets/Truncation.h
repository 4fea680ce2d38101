#pragma once

#include <cmath>
#include <limits>

namespace ovrix::universal_sdk {

// Lengths between targets are measured in floating point and reported in whole units, truncated
// toward zero. Poses and heights come from outside (a NaN pose, a huge height), and converting
// a value that is not finite or lies past the range is undefined, so these say what happens.

// Not finite: -1 (no length); past the int range: the nearest int.
inline int truncatedToInt(double value) {
    if (!std::isfinite(value)) {
        return -1;
    }
    if (value >= static_cast<double>(std::numeric_limits<int>::max())) {
        return std::numeric_limits<int>::max();
    }
    if (value <= static_cast<double>(std::numeric_limits<int>::min())) {
        return std::numeric_limits<int>::min();
    }
    return static_cast<int>(value);
}

// The magnitude of `value`, whole; not finite or past the unsigned range: the largest unsigned.
inline unsigned int truncatedMagnitude(double value) {
    const double magnitude = std::fabs(value);
    if (!(magnitude < static_cast<double>(std::numeric_limits<unsigned int>::max()))) {
        return std::numeric_limits<unsigned int>::max();
    }
    return static_cast<unsigned int>(magnitude);
}

}  // namespace ovrix::universal_sdk
