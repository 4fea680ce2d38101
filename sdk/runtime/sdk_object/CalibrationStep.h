#pragma once

#include <cstdint>

namespace ovrix::sdk {

// The four steps of an eye calibration: each eye aligns the target twice.
enum class CalibrationStep : int32_t {
    LeftEyeFirst = 0,
    RightEyeFirst = 1,
    LeftEyeSecond = 2,
    RightEyeSecond = 3,
};

// How the display shows the two eyes' images.
enum class StereoscopicDisplayType : int32_t {
    // Each eye has the display's full width.
    FullWidth = 0,
    // The two eyes share the display's width, each taking half.
    SideBySide = 1,
};

}  // namespace ovrix::sdk
