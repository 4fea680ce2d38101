#pragma once

#include "common/camera/CameraFrame.h"
#include "common/core/CallStatus.h"
#include "common/core/Error.h"
#include "sdk/runtime/plugins/CameraFocusMode.h"
#include "sdk/runtime/plugins/PluginModule.h"

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace ovrix::sdk {

// A camera source that replaces the built-in camera. When its plug-in is added, the Camera
// service releases the platform camera and says so through onCameraReleased (or
// onCameraReleaseFailed); from then on the module hands its frames to the SDK through the
// notify calls below, which reach the handlers the SDK installed. The module gives the camera
// back with notifyPluginCameraReleased.
//
// Handlers may be replaced on one thread while the module notifies on another; a notify call
// made before a handler is installed does nothing.
class CameraFrameInputPluginModule : public PluginModule {
public:
    static constexpr const char* kErrorDomain = "com.ovrix.camera_frame_input_plugin_module";

    ~CameraFrameInputPluginModule() override;

    virtual void onCameraReleased() = 0;
    virtual void onCameraReleaseFailed(const Error& error) = 0;
    // The defaults only note the request (see cameraFrameUpdatesPaused).
    virtual void pauseCameraFrameUpdates() { _updatesPaused.store(true); }
    virtual void resumeCameraFrameUpdates() { _updatesPaused.store(false); }
    // Fails with 1000 in kErrorDomain unless the module supports focus control.
    virtual CallStatus setFocusMode(CameraFocusMode mode);

    // Whether the SDK is to draw this module's frames as the camera background.
    bool requestsCameraFrameRendering() const { return _requestsCameraFrameRendering; }

    // The SDK's handlers; each replaces the one installed before, and an empty one removes it.
    void registerOnPluginCameraReleasedHandler(std::function<void()> handler);
    void registerNotifyNewUnmanagedCameraFrameHandler(std::function<void(const CameraFrame&)> handler);
    void registerNotifyNewUnmanagedCameraFramesHandler(std::function<void(const std::vector<CameraFrame>&)> handler);
    void registerCameraToSurfaceAngleChangedHandler(std::function<void(float)> handler);
    void registerOnPluginCameraErrorHandler(std::function<void(const Error&)> handler);

protected:
    explicit CameraFrameInputPluginModule(bool requestsCameraFrameRendering);

    // For the derived module. The frames carry the module's memory only during the call: the
    // SDK copies what its consumers keep before it returns.
    void notifyNewUnmanagedCameraFrameToSDK(const CameraFrame& frame) const;
    void notifyNewUnmanagedCameraFramesToSDK(const std::vector<CameraFrame>& frames) const;
    // The module gives the camera back.
    void notifyPluginCameraReleased() const;
    // Degrees.
    void setCameraToSurfaceAngle(float angle) const;
    void onPluginCameraError(const Error& error) const;

    // Set by the default pauseCameraFrameUpdates, cleared by the default
    // resumeCameraFrameUpdates; the base never reads it.
    bool cameraFrameUpdatesPaused() const { return _updatesPaused.load(); }

private:
    const bool _requestsCameraFrameRendering;
    std::atomic<bool> _updatesPaused{false};
    struct Handlers;
    const std::unique_ptr<Handlers> _handlers;
};

}  // namespace ovrix::sdk
