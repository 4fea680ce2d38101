#pragma once

#include "common/core/Error.h"
#include "platform/ios/camera/AppleCamera.h"

#include <functional>
#include <string>

namespace ovrix::ios {

class iOSCameraControls;

// A camera record of the iOS layer, as camera searches hand them out: identity, formats, name,
// and the controls of the running camera while this record is the active one.
class iOSCamera : public apple::AppleCamera {
public:
    // The device's localized name (UTF-8).
    virtual std::string getLocalizedName() const = 0;
    // Synchronously: `controlsHandler` with controls valid only during the call, or
    // `errorHandler` when this record is not the active camera or the camera is not capturing.
    virtual void requestCameraControls(std::function<void(iOSCameraControls&)> controlsHandler,
                                       std::function<void(const sdk::Error&)> errorHandler) = 0;
};

}  // namespace ovrix::ios
