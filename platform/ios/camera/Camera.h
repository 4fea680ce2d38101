#pragma once

#include "common/camera/CameraPosition.h"

#include <string>

namespace ovrix::sdk {

// A camera of the device as the SDK names it.
class Camera {
public:
    virtual ~Camera() = default;

    // The platform's unique identifier of the camera (UTF-8).
    virtual std::string getId() const = 0;
    virtual CameraPosition getPosition() const = 0;
};

}  // namespace ovrix::sdk
