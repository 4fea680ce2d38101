#pragma once

// The one camera record of the iOS layer: a capture device's identity, position, name and '420f'
// formats as a camera search found them, the format chosen for it, and, while it is the active
// camera, the video camera and the parameters its controls map points with. Records and their
// formats belong to the internal camera module that made them.
//
// Any thread: the chosen format and the active state are kept under the record's own lock,
// never held while a handler runs.

#include "platform/ios/camera/capture/CameraFormat.h"
#include "platform/ios/camera/capture/OXVideoCamera.h"
#include "platform/ios/camera/iOSCamera.h"
#include "sdk/runtime/parameters/CameraParameters.h"
#include "sdk/runtime/parameters/RuntimeParameters.h"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

namespace ovrix::ios {

class iOSCameraInternal : public iOSCamera {
public:
    iOSCameraInternal(std::string identifier, sdk::CameraPosition position,
                      std::unordered_set<apple::CameraFormat*> availableFormats, std::string localizedName);

    std::string getId() const override { return _identifier; }
    sdk::CameraPosition getPosition() const override { return _position; }
    std::unordered_set<apple::CameraFormat*> getAvailableFormats() override { return _availableFormats; }
    void setActiveFormat(apple::CameraFormat* format) override;
    apple::CameraFormat* getActiveFormat() override;
    std::string getLocalizedName() const override { return _localizedName; }
    // 1001 while not active, 1002 while the video camera is not capturing.
    void requestCameraControls(std::function<void(iOSCameraControls&)> controlsHandler,
                               std::function<void(const sdk::Error&)> errorHandler) override;

    // Null parameters (a camera made active before the module was connected) leave the controls
    // without a frame or surface size to map points with.
    void makeActive(std::weak_ptr<OXVideoCamera> videoCamera, sdk::CameraParameters* cameraParameters,
                    sdk::RuntimeParameters* runtimeParameters);
    void makeInactive();
    bool isActive() const;

private:
    const std::string _identifier;
    const sdk::CameraPosition _position;
    const std::unordered_set<apple::CameraFormat*> _availableFormats;
    const std::string _localizedName;

    mutable std::mutex _mutex;
    apple::CameraFormat* _activeFormat = nullptr;
    // Set exactly while the record is active.
    std::weak_ptr<OXVideoCamera> _videoCamera;
    sdk::CameraParameters* _cameraParameters = nullptr;
    sdk::RuntimeParameters* _runtimeParameters = nullptr;
};

}  // namespace ovrix::ios
