#pragma once

#include "common/camera/CameraFrame.h"
#include "common/camera/ManagedCameraFrame.h"
#include "sdk/runtime/interfaces/PlatformInterfaceLifecycle.h"
#include "sdk/runtime/support/SharedHandler.h"

#include <functional>
#include <utility>
#include <vector>

namespace ovrix::universal_sdk {

// The core's view of the platform camera. The Camera service installs the handlers through
// which the implementation hands on every frame the platform delivers; they may be replaced
// while frames arrive on another thread. A frame is handed on by reference: the handler copies
// what it keeps (the Camera service copies it into storage it reuses), so the hand-over itself
// costs no copy of the frame's plane list.
class PlatformCameraInterface : public PlatformInterfaceLifecycle {
public:
    void setNotifyNewUnmanagedCameraFrameHandler(std::function<void(const ovrix::sdk::CameraFrame&)> handler) {
        _frameHandler.set(std::move(handler));
    }
    void setNotifyNewUnmanagedCameraFramesHandler(
        std::function<void(const std::vector<ovrix::sdk::CameraFrame>&)> handler) {
        _framesHandler.set(std::move(handler));
    }

    virtual void enableAsyncHandlers() {}
    virtual void forceAsyncHandlersCancellation() {}
    virtual void newCameraFrameAvailable(ovrix::sdk::ManagedCameraFrame& /*frame*/) {}
    virtual void newCameraFramesAvailable(std::vector<ovrix::sdk::ManagedCameraFrame>& /*frames*/) {}

protected:
    // For the implementation: hand on one frame, or a group delivered together. False when no
    // handler is installed.
    bool notifyNewUnmanagedCameraFrame(const ovrix::sdk::CameraFrame& frame) const {
        return _frameHandler.call(frame);
    }
    bool notifyNewUnmanagedCameraFrames(const std::vector<ovrix::sdk::CameraFrame>& frames) const {
        return _framesHandler.call(frames);
    }

private:
    SharedHandler<const ovrix::sdk::CameraFrame&> _frameHandler;
    SharedHandler<const std::vector<ovrix::sdk::CameraFrame>&> _framesHandler;
};

}  // namespace ovrix::universal_sdk
