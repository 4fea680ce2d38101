#pragma once

#include "sdk/runtime/platform/OvrixPlatformComponent.h"

#include <memory>
#include <string>

namespace ovrix::universal_sdk {
class CallGate;
class UniversalComponentInternal;
}  // namespace ovrix::universal_sdk

namespace ovrix::sdk {

class UniversalCameraModule;
class UniversalDeviceMotionModule;

// A complete platform component for a host without a platform layer of its own: one module of
// each kind, made of plain parts. The host builds it, hands it to the SDK object, ticks it with
// update() and draw() once per frame, and feeds it:
//  - camera frames through getCameraModule()->notifyNewCameraFrame(s); they take the road of
//    platform frames (camera bridge, Camera service, plug-ins);
//  - rotation samples through getDeviceMotionModule()->notifyNewDeviceRotationEvent (and
//    orientation samples through its notifyNewOrientationEvent); they reach the plug-ins
//    through the DeviceMotion service.
// A plug-in with a camera-frame input module feeds frames the same way: its module's frames
// are routed into the camera module from the moment the plug-in is added.
//
// Frames and samples pushed before the SDK object exists are dropped; the host stops pushing
// and ticking before it destroys the SDK object. Pushes and ticks run synchronously on the
// calling thread.
//
// Also installs, when none exists yet, the process's console writer (which writes nothing until
// enabled); the component releases its share of it when it goes.
class UniversalComponent : public OvrixPlatformComponent {
public:
    // The metadata module reports `osName`, OS version "0.0.0", device manufacturer and model
    // "unknown".
    UniversalComponent(std::string temporaryDirectory, std::string documentDirectory, const std::string& osName);
    ~UniversalComponent() override;

    void update() override;
    void connect(universal_sdk::PlatformRuntimeInterface* runtimeInterface,
                 universal_sdk::UniversalCameraInterface* cameraInterface) override;
    void disconnect(universal_sdk::PlatformRuntimeInterface* runtimeInterface) override;
    // A plug-in's camera-frame input module gets handlers that push its frames into the camera
    // module; removal takes them away again. Other plug-ins change nothing.
    void pluginAdded(Plugin& plugin) override;
    void pluginRemoved(Plugin& plugin) override;
    void pluginEnabled(Plugin& plugin) override;
    void pluginDisabled(Plugin& plugin) override;

    // Where the host pushes camera frames and motion samples.
    UniversalCameraModule* getCameraModule();
    UniversalDeviceMotionModule* getDeviceMotionModule();

private:
    std::unique_ptr<universal_sdk::UniversalComponentInternal> _internal;
    // Keeps the handlers given to input modules from reaching this component once it is gone
    // (a plug-in may outlive the SDK).
    std::shared_ptr<universal_sdk::CallGate> _gate;
};

}  // namespace ovrix::sdk
