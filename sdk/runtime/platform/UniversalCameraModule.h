#pragma once

#include "common/camera/CameraFrame.h"
#include "sdk/runtime/platform/PlatformCameraModule.h"

#include <functional>
#include <vector>

namespace ovrix::sdk {

// The generic component's camera: whatever frames the host (or a camera-frame input plug-in)
// pushes in. There is no device to drive, so a start or stop completes at once with success.
class UniversalCameraModule : public PlatformCameraModule {
public:
    using PlatformCameraModule::PlatformCameraModule;

    void connect() override { doConnect(); }
    void disconnect() override { doDisconnect(); }
    void setCameraInterface(universal_sdk::UniversalCameraInterface* cameraInterface) override {
        PlatformCameraModule::setCameraInterface(cameraInterface);
    }
    void doStart(std::function<void(bool)> completion) override;
    void doStop(std::function<void(bool)> completion) override;

    // One new frame, or several of one moment, into the SDK: the camera values follow the
    // frame's metadata, then the frames take the road of platform frames (camera bridge, Camera
    // service, plug-ins, the component). They carry the caller's memory only during the call.
    // Dropped before the SDK object has handed over the camera bridge.
    void notifyNewCameraFrame(CameraFrame frame) const;
    void notifyNewCameraFrames(const std::vector<CameraFrame>& frames) const;
};

}  // namespace ovrix::sdk
