#pragma once

// The SDK core around a platform component, wired the way the SDK object wires it: the four
// bridges handed to the component's modules, the parameter facades linked, the component
// connected; the real plug-in manager and service manager, with the real Camera and
// DeviceMotion services made over the bridges; start, stop and the tick as the SDK object runs
// them. It stands in for the SDK object in end-to-end tests until that exists; it has no
// resource, calibration, geo-location, network or tracker manager.

#include "common/core/CallStatus.h"
#include "common/core/Size.h"
#include "sdk/runtime/bridges/PlatformRuntimeInterface.h"
#include "sdk/runtime/bridges/PlatformTrackingInterface.h"
#include "sdk/runtime/bridges/UniversalCameraInterface.h"
#include "sdk/runtime/bridges/UniversalDeviceMotionInterface.h"
#include "sdk/runtime/platform/OvrixPlatformComponent.h"
#include "sdk/runtime/platform/RuntimeModuleInterface.h"
#include "sdk/runtime/plugins/PluginManagerInternal.h"
#include "sdk/runtime/plugins/PluginManagerInternalDelegate.h"
#include "sdk/runtime/plugins/PluginManagerObserver.h"
#include "sdk/runtime/services/ServiceFactoryInterface.h"
#include "sdk/runtime/services/ServiceManager.h"
#include "sdk/runtime/services/UniversalSDKServiceManagerWorker.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace ovrix::test {

class SdkCoreDouble : public sdk::RuntimeModuleInterface,
                      public universal_sdk::PluginManagerInternalDelegate,
                      public sdk::PluginManagerObserver,
                      public universal_sdk::ServiceFactoryInterface {
public:
    // Connects `component`, which must have its five required modules.
    explicit SdkCoreDouble(std::shared_ptr<sdk::OvrixPlatformComponent> component);
    // Disconnects the component, destroys the plug-ins, then the services.
    ~SdkCoreDouble() override;
    SdkCoreDouble(const SdkCoreDouble&) = delete;
    SdkCoreDouble& operator=(const SdkCoreDouble&) = delete;

    // The component's start and the rendering's start; when both succeed, the plug-ins get one
    // update and resume, the services resume, the Camera service is registered (and kept) when
    // `cameraRunning` asks for it, the rendering resumes, and the core runs. A failure is
    // returned and changes nothing. Nothing while running.
    sdk::CallStatus start(bool cameraRunning = true);
    // Nothing while stopped.
    void stop();
    bool isRunning() const { return _running.load(); }

    // The tick, after the platform's render handlers: the tracking parameters, the plug-ins'
    // prepare, the services' update, the plug-ins' update with the result bucket.
    void update() override;
    void draw() override;
    void surfaceChanged(sdk::Size<int> size) override;
    void cameraToSurfaceAngleChanged(float angle) override;

    std::string getPluginSpecificTemporaryDirectory() override;
    universal_sdk::PluginParameterCollectionInternal getPluginParameterCollection() override;
    void evaluateJavaScript(const std::string& script) override;
    bool isOvrixUniversalSDKRunning() override { return _running.load(); }

    // A plug-in that brings camera frames to be drawn makes the Camera service run; every notice
    // goes on to the component.
    void pluginAdded(sdk::Plugin& plugin) override;
    void pluginRemoved(sdk::Plugin& plugin) override;
    void pluginEnabled(sdk::Plugin& plugin) override;
    void pluginDisabled(sdk::Plugin& plugin) override;

    std::unique_ptr<universal_sdk::Service> createCameraService(universal_sdk::ServiceManager& manager) override;
    // Made by `makeComputerVisionService` when set (a test's stand-in that fills the bucket),
    // else none.
    std::unique_ptr<universal_sdk::Service> createComputerVisionService(universal_sdk::ServiceManager& manager) override;
    std::unique_ptr<universal_sdk::Service> createDeviceMotionService(universal_sdk::ServiceManager& manager) override;

    sdk::OvrixPlatformComponent& component() { return *_component; }
    universal_sdk::PlatformRuntimeInterface& runtimeBridge() { return *_runtimeBridge; }
    universal_sdk::UniversalCameraInterface& cameraBridge() { return *_cameraBridge; }
    universal_sdk::PlatformTrackingInterface& trackingBridge() { return *_trackingBridge; }
    universal_sdk::UniversalDeviceMotionInterface& deviceMotionBridge() { return *_deviceMotionBridge; }
    universal_sdk::ServiceManager& services() { return _services; }
    universal_sdk::PluginManagerInternal& plugins() { return _plugins; }

    std::function<std::unique_ptr<universal_sdk::Service>(universal_sdk::ServiceManager&)> makeComputerVisionService;

private:
    std::atomic<bool> _running{false};
    std::shared_ptr<sdk::OvrixPlatformComponent> _component;
    std::shared_ptr<universal_sdk::PlatformRuntimeInterface> _runtimeBridge;
    std::shared_ptr<universal_sdk::UniversalCameraInterface> _cameraBridge;
    std::shared_ptr<universal_sdk::PlatformTrackingInterface> _trackingBridge;
    std::shared_ptr<universal_sdk::UniversalDeviceMotionInterface> _deviceMotionBridge;
    universal_sdk::UniversalSDKServiceManagerWorker _worker{*this};
    universal_sdk::ServiceManager _services{_worker};
    universal_sdk::PluginManagerInternal _plugins{*this, sdk::SDKEdition::Default};
};

}  // namespace ovrix::test
