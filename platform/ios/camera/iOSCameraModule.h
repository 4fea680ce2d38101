#pragma once

// The platform camera module of the iOS layer: the SDK core starts, stops and tears the camera
// down through it, and every camera frame of the internal module reaches the core's camera bridge
// through it, synchronously on the thread that delivers the frame. Camera access, search,
// activation and the lifecycle handlers are the internal module's, forwarded.
//
// The platform component owns this module and the internal module, and destroys this one first:
// once the destructor returns no frame reaches it any more.

#include "common/core/SafeCallbackData.h"
#include "platform/ios/camera/iOSCameraModuleInternal.h"
#include "platform/ios/camera/iOSCameraParameters.h"
#include "sdk/runtime/platform/PlatformCameraModule.h"

#include <functional>
#include <unordered_set>

namespace ovrix::ios {

class iOSCameraModule : public sdk::PlatformCameraModule {
public:
    iOSCameraModule(sdk::OvrixPlatformComponent& component, iOSCameraModuleInternal& internal);
    ~iOSCameraModule() override;

    // Connects the camera bridge with this module's parameters and hands them to the internal
    // module, whose active records then map points with them.
    void connect() override;
    void disconnect() override;
    void setCameraInterface(universal_sdk::UniversalCameraInterface* cameraInterface) override;
    iOSCameraParameters& getCameraParameters() override { return _cameraParameters; }
    void doSetup() override;
    void doStart(std::function<void(bool)> completion) override;
    void doStop(std::function<void(bool)> completion) override;
    void doTeardown() override;
    // Completions are called again from now on (also after a forced cancellation), so a Camera
    // service made after one that cancelled them hears its start.
    void doEnableAsyncHandlers() override;
    void doForceAsyncHandlersCancellation() override;

    AuthorizationStatus getAuthorizationStatus() const;
    void requestAccess(std::function<void()> grantedHandler, std::function<void()> deniedHandler);
    void getAvailableCameras(std::function<int(std::unordered_set<iOSCamera*>)> camerasHandler,
                             std::function<void(sdk::Error&)> errorHandler);
    void findCameraMatchingCharacteristics(sdk::CameraPosition position, sdk::CameraResolution resolution,
                                           sdk::CameraFrameRate frameRate, sdk::CameraResolutionMatchMode matchMode,
                                           std::function<void(iOSCamera*)> successHandler,
                                           std::function<void(sdk::Error&)> errorHandler);
    sdk::CallStatus setActiveCamera(iOSCamera* camera);
    iOSCamera* getActiveCamera() const;
    // `settings` run once with the active camera's controls at its next sample, when it captures;
    // a later call replaces settings still waiting.
    void applyAtNextSample(std::function<void(iOSCameraControls&)> settings);
    // An empty handler leaves the one set before.
    void setLifecycleHandlers(std::function<void()> startedHandler, std::function<void()> stoppedHandler,
                              std::function<void(const sdk::Error&)> errorHandler);

private:
    iOSCameraModuleInternal& _internal;
    iOSCameraParameters _cameraParameters;
    // Destroyed first: waits for a frame on its way to the bridge, and lets none through after.
    common_code::SafeCallbackData<std::function<void(const sdk::CameraFrame&)>> _frameNotifier;
};

}  // namespace ovrix::ios
