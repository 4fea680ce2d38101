#pragma once

#include <cstdint>
#include <ostream>

namespace ovrix::sdk {

// Which camera of the device delivers the frames.
enum class CameraPosition : int32_t {
    Unspecified = 0,
    Back = 1,
    Front = 2,
};

// "Unspecified", "Back" or "Front"; values outside the enumeration print as "Unspecified".
const char* cameraPositionName(CameraPosition position);
std::ostream& operator<<(std::ostream& stream, CameraPosition position);

}  // namespace ovrix::sdk
