#pragma once

#include "platform/ios/camera/Camera.h"
#include "platform/ios/camera/capture/CameraFormat.h"

#include <unordered_set>

namespace ovrix::apple {

// A camera of an Apple device: its capture formats and the one chosen for it. The formats
// belong to whoever made the camera and live as long as it.
class AppleCamera : public sdk::Camera {
public:
    virtual std::unordered_set<CameraFormat*> getAvailableFormats() = 0;
    // Null clears the choice.
    virtual void setActiveFormat(CameraFormat* format) = 0;
    virtual CameraFormat* getActiveFormat() = 0;
};

}  // namespace ovrix::apple
