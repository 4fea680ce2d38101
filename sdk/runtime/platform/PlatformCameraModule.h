#pragma once

#include "common/camera/CameraFrame.h"
#include "common/camera/ManagedCameraFrame.h"
#include "common/core/Size.h"
#include "sdk/runtime/camera/RingBuffer.h"
#include "sdk/runtime/parameters/CameraParameters.h"
#include "sdk/runtime/platform/PlatformModule.h"

#include <atomic>
#include <functional>
#include <vector>

namespace ovrix::universal_sdk {
class UniversalCameraInterface;
}

namespace ovrix::sdk {

class OvrixPlatformComponent;

// The platform camera. Connected, the module installs its do-operations as the camera bridge's
// handlers, so the SDK core sets the camera up, starts, stops and tears it down through the
// platform's overrides; the platform hands in every frame through notifyNewUnmanagedCameraFrame
// (or the plural), which returns once every consumer was served. Disconnecting removes the
// setup, start and stop handlers; teardown and the asynchronous-handler switches stay, so the
// core can still release the camera.
//
// Frames pushed before the SDK object handed over the bridge are dropped.
//
// Threads: frames on the platform's camera thread (or the thread of a delivering input
// plug-in); camera control on the thread that starts or stops the Camera service.
class PlatformCameraModule : public PlatformModule {
public:
    explicit PlatformCameraModule(OvrixPlatformComponent& component);

    // Called by the SDK object before connecting; a derived module calls this base's body,
    // which stores the bridge.
    virtual void setCameraInterface(universal_sdk::UniversalCameraInterface* cameraInterface) = 0;
    // The camera values; the SDK object links them to the camera bridge's.
    virtual CameraParameters& getCameraParameters();
    // Camera control, for the platform to override. The base does nothing, and its start and
    // stop never complete.
    virtual void doSetup() {}
    virtual void doStart(std::function<void(bool)> /*completion*/) {}
    virtual void doStop(std::function<void(bool)> /*completion*/) {}
    virtual void doTeardown() {}
    virtual void doEnableAsyncHandlers() {}
    virtual void doForceAsyncHandlersCancellation() {}

    // The bridge follows the surface, then the six do-operations become its handlers.
    void doConnect() override;
    void doDisconnect() override;
    // As doConnect(), then `parameters` (a facade the derived module keeps) follow the bridge's
    // camera values.
    void doConnect(CameraParameters& parameters);

    // The platform camera was switched on or off.
    void setEnabled(bool enabled);
    // To the camera bridge's setters of the same name.
    void setCameraDataOutputHandler(std::function<void(ManagedCameraFrame&)> handler);
    void setFieldOfViewCorrectionHandler(std::function<float(float)> handler);
    // A facade over a new ring of `capacity` handles that the bridge keeps; the ring made by the
    // call before is destroyed, so only the latest facade may be used. Over no ring before the
    // bridge is set.
    RingBuffer createRingBuffer(unsigned int capacity);

    // The camera-to-surface corrected field of view, degrees.
    float getFieldOfView() const;
    // Registered on the camera values under this module's address, each replacing the one
    // registered before.
    void setFieldOfViewChangedHandler(std::function<void(float)> handler);
    void setCameraFrameSizeChangedHandler(std::function<void(const Size<int>&)> handler);

    // The platform's entries for new frames: the bridge evaluates the colour metadata (of the
    // frame that describes the camera best, for several), then hands the frames on.
    void notifyNewUnmanagedCameraFrame(const CameraFrame& frame) const;
    void notifyNewUnmanagedCameraFrames(const std::vector<CameraFrame>& frames) const;

    // Field-of-view conversions for a frame of `aspectRatio` (width over height), radians.
    static float convertVerticalToHorizontalFieldOfView(float verticalFov, float aspectRatio);
    static float convertHorizontalToVerticalFieldOfView(float horizontalFov, float aspectRatio);
    // The same in degrees.
    static float convertVerticalToHorizontalFieldOfViewInDegrees(float verticalFov, float aspectRatio);
    static float convertHorizontalToVerticalFieldOfViewInDegrees(float horizontalFov, float aspectRatio);

protected:
    OvrixPlatformComponent& getComponent() { return _component; }
    universal_sdk::UniversalCameraInterface* getCameraInterface() const { return _cameraInterface.load(); }

private:
    unsigned long handlerId() const { return reinterpret_cast<unsigned long>(this); }

    OvrixPlatformComponent& _component;
    std::atomic<universal_sdk::UniversalCameraInterface*> _cameraInterface{nullptr};
    CameraParameters _cameraParameters;
};

}  // namespace ovrix::sdk
