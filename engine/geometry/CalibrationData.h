#pragma once

#include <array>
#include <cstdint>

namespace keldra {

// One step of an eye calibration of a stereoscopic display, as the SDK's calibration manager
// records it for the eye calibration: the calibration target's pose when the user confirmed
// the step, row by row (value 4 * row + column), and the height in pixels of the rectangle
// shown on the screen in that step (its width is the height divided by 0.75). A new record is
// all zeros.
struct CalibrationData {
    std::array<double, 16> targetMatrix{};
    int32_t targetHeight = 0;
};

}  // namespace keldra
