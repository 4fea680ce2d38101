/*
 * Maps each camera position to its printable name and streams a position as that name.
 */
#include "common/camera/CameraPosition.h"

namespace ovrix::sdk {

const char* cameraPositionName(CameraPosition position) {
    switch (position) {
        case CameraPosition::Back:
            return "Back";
        case CameraPosition::Front:
            return "Front";
        case CameraPosition::Unspecified:
            break;
    }
    // Reached for Unspecified and for any value outside the enumeration, such as a cast 7.
    return "Unspecified";
}

std::ostream& operator<<(std::ostream& stream, CameraPosition position) {
    return stream << cameraPositionName(position);
}

}  // namespace ovrix::sdk
