#pragma once

#include <cstdint>

namespace ovrix::sdk {

// Sample format of a frame's depth data; carried through unchanged.
enum class DepthDataFormat : int32_t {
    Float32Depth = 0,
    Float16Depth = 1,
    Float32Disparity = 2,
    Float16Disparity = 3,
};

}  // namespace ovrix::sdk
