#pragma once

#include <cstdint>

namespace ovrix::sdk {

// Whether an image tracker looks for targets farther away on camera frames wide enough for it
// (more than 720 pixels): Auto and On do so there, Off never.
enum class ImageRecognitionRangeExtension : std::int32_t {
    Auto = 0,
    Off = 1,
    On = 2,
};

}  // namespace ovrix::sdk
