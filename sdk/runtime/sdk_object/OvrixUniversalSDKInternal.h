#pragma once

#include "common/core/Error.h"
#include "common/network/NetworkManager.h"
#include "sdk/runtime/interfaces/RuntimeModuleInterface.h"
#include "sdk/runtime/plugin_manager/PluginManagerInternal.h"
#include "sdk/runtime/plugin_manager/PluginManagerInternalDelegate.h"
#include "sdk/runtime/plugins/PluginManagerObserver.h"
#include "sdk/runtime/plugins/SDKEdition.h"
#include "sdk/runtime/resources/ResourceManager.h"
#include "sdk/runtime/sdk_object/BuildInformationInternal.h"
#include "sdk/runtime/sdk_object/CalibrationManagerInternal.h"
#include "sdk/runtime/sdk_object/GeoLocationManagerInternal.h"
#include "sdk/runtime/sdk_object/SDKInterface.h"
#include "sdk/runtime/sdk_object/StartupConfiguration.h"
#include "sdk/runtime/sdk_object/UniversalSDKResourceManagerWorker.h"
#include "sdk/runtime/sdk_object/VersionNumberInternal.h"
#include "sdk/runtime/services/ServiceManager.h"
#include "sdk/runtime/services/UniversalSDKServiceManagerWorker.h"
#include "sdk/tracking/TrackerManager.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace ovrix::sdk {
class OvrixPlatformComponent;
}

namespace ovrix::universal_sdk {

class EyeCalculation;
class PlatformRuntimeInterface;
class PlatformTrackingInterface;
class TrackingFactory;
class UniversalCameraInterface;
class UniversalDeviceMotionInterface;

// The root of the SDK core. It builds and owns the bridges to the platform modules, the
// resource, service, plug-in, calibration, geo-location and network managers and the tracker
// manager, hands each platform module its bridge and connects the platform component. From
// then on it is driven from outside: start and stop by the host, update and draw once per
// rendered frame through the runtime bridge.
//
// Construction leaves it stopped, with the Scheduling service registered and the component
// connected; no camera, engine or tracking runs. start enters running, stop leaves it; start
// while running only reports success, and stop while stopped does nothing. Destruction is allowed in either state
// and does not stop: it disconnects the component, destroys the plug-ins and the services,
// then the members in the reverse order of their construction.
//
// Threads: construction, start, stop and destruction on the host's thread; update and draw on
// the update thread. Nothing here keeps start and stop apart from a tick: the host calls them
// so that they do not overlap.
class OvrixUniversalSDKInternal : public SDKInterface,
                                  public ovrix::sdk::RuntimeModuleInterface,
                                  public PluginManagerInternalDelegate,
                                  public ovrix::sdk::PluginManagerObserver {
public:
    using Configure = std::function<void(ovrix::sdk::StartupConfiguration&)>;
    using Completion = std::function<void(bool, std::unique_ptr<ovrix::sdk::Error>)>;

    // The component must supply the metadata, runtime, camera and tracking modules (and the
    // rendering module its connection needs); device motion and resources are optional.
    // `tracking` makes the tracker manager and the ComputerVision service; without it the SDK
    // runs without trackers. `eyeCalculation` replaces the engine's eye calibration.
    OvrixUniversalSDKInternal(std::shared_ptr<ovrix::sdk::OvrixPlatformComponent> component,
                              ovrix::sdk::SDKEdition edition, std::shared_ptr<TrackingFactory> tracking = nullptr,
                              std::shared_ptr<EyeCalculation> eyeCalculation = nullptr);
    ~OvrixUniversalSDKInternal() override;
    OvrixUniversalSDKInternal(const OvrixUniversalSDKInternal&) = delete;
    OvrixUniversalSDKInternal& operator=(const OvrixUniversalSDKInternal&) = delete;

    // Synchronous: applies the startup configuration that `configure` fills (camera off,
    // logging on at Error unless it says otherwise), starts the component and the rendering,
    // then the plug-ins, the services, the camera when asked and the render loop, and calls
    // `completion` with the outcome before it returns. A successful start runs before its
    // completion is called, so isRunning() answers true there and a stop() sent from it stops
    // the SDK. A failed start reports the component's or the rendering's error and leaves
    // everything stopped. Either function may be empty. While the SDK runs, start changes
    // nothing and `configure` is not called (the running configuration stays): `completion`
    // hears success at once.
    void start(Configure configure, Completion completion);
    // Suspends the rendering, pauses the plug-ins and the services, stops the rendering and
    // the component.
    void stop();
    bool isRunning() const { return _running; }
    bool isOvrixUniversalSDKRunning() const { return _running; }

    // The tick: the tracking parameters' pending handlers, the plug-ins' prepare, the running
    // services, the plug-ins' update with the tick's results. Runs whenever it is called.
    void update() override;
    // The services' start-render, then end-render.
    void draw() override;
    void surfaceChanged(ovrix::sdk::Size<int> size) override;
    // Nothing: the runtime bridge has stored the angle.
    void cameraToSurfaceAngleChanged(float angle) override;

    // SDKInterface.
    ovrix::sdk::TrackerManager* getTrackerManager() const override { return _trackerManager.get(); }
    PluginManagerInternal& getInternalPluginManager() override { return _pluginManager; }
    common_code::NetworkManager& getNetworkManager() override { return _networkManager; }
    const ServiceManager& getServiceManager() const override { return _serviceManager; }
    ServiceManager& getServiceManager() override { return _serviceManager; }
    ovrix::sdk::OvrixPlatformComponent* getPlatformComponent() const override { return _component.get(); }
    std::shared_ptr<UniversalCameraInterface> getCameraInterface() override { return _cameraInterface; }
    std::shared_ptr<PlatformTrackingInterface> getTrackingInterface() override { return _trackingInterface; }
    std::shared_ptr<UniversalDeviceMotionInterface> getDeviceMotionInterface() override {
        return _deviceMotionInterface;
    }
    const ovrix::sdk::VersionNumber& getVersion() override { return _VersionNumber; }
    void lock() override;
    bool unlock() override;

    // The service factory: the Camera and DeviceMotion services over the plug-in manager and
    // their bridges; the ComputerVision service from the tracking layer, after the platform
    // tracking module's parameters are tied to the tracking bridge's.
    std::unique_ptr<Service> createCameraService(ServiceManager& manager) override;
    std::unique_ptr<Service> createComputerVisionService(ServiceManager& manager) override;
    std::unique_ptr<Service> createDeviceMotionService(ServiceManager& manager) override;

    // PluginManagerInternalDelegate.
    std::string getPluginSpecificTemporaryDirectory() override { return _pluginDirectory; }
    PluginParameterCollectionInternal getPluginParameterCollection() override;
    void evaluateJavaScript(const std::string& script) override;

    // PluginManagerObserver: a plug-in whose camera-frame input module wants its frames drawn
    // makes the Camera service run; every notice goes on to the platform component.
    void pluginAdded(ovrix::sdk::Plugin& plugin) override;
    void pluginRemoved(ovrix::sdk::Plugin& plugin) override;
    void pluginEnabled(ovrix::sdk::Plugin& plugin) override;
    void pluginDisabled(ovrix::sdk::Plugin& plugin) override;

    PluginManagerInternal& getPluginManager() { return _pluginManager; }
    CalibrationManagerInternal& getInternalCalibrationManager() { return _calibrationManager; }
    const CalibrationManagerInternal& getInternalCalibrationManager() const { return _calibrationManager; }
    GeoLocationManagerInternal& getGeoLocationManager() { return _geoLocationManager; }

    // The directory of plug-in files below the metadata module's temporary directory: the
    // directory followed by "plugins" when it ends in '/' (and is more than that slash), else
    // by "/plugins".
    static std::string pluginDirectoryFor(const std::string& temporaryDirectory);

    // Made at program start, before any SDK object; immutable.
    static const ovrix::sdk::BuildInformation& getBuildInformation() { return _BuildInformation; }
    static const ovrix::sdk::BuildInformation& getCVBuildInformation() { return _CVBuildInformation; }
    static const ovrix::sdk::VersionNumber& getVersionNumber() { return _VersionNumber; }

private:
    // Called by the camera bridge when the platform camera is switched on or off.
    void platformCameraChangedEnabledState(bool enabled);

    static const BuildInformationInternal _BuildInformation;
    static const BuildInformationInternal _CVBuildInformation;
    static const VersionNumberInternal _VersionNumber;

    // Declared in the order of construction; destroyed in reverse.
    // Read on any thread.
    std::atomic<bool> _running{false};
    std::mutex _sdkMutex;
    std::unique_lock<std::mutex> _sdkLock{_sdkMutex, std::defer_lock};
    std::shared_ptr<ovrix::sdk::OvrixPlatformComponent> _component;
    std::shared_ptr<TrackingFactory> _tracking;
    ovrix::sdk::UniversalSDKResourceManagerWorker _resourceManagerWorker;
    ResourceManager _resourceManager;
    std::shared_ptr<PlatformRuntimeInterface> _runtimeInterface;
    std::shared_ptr<UniversalCameraInterface> _cameraInterface;
    std::shared_ptr<PlatformTrackingInterface> _trackingInterface;
    std::shared_ptr<UniversalDeviceMotionInterface> _deviceMotionInterface;
    UniversalSDKServiceManagerWorker _serviceManagerWorker;
    ServiceManager _serviceManager;
    PluginManagerInternal _pluginManager;
    CalibrationManagerInternal _calibrationManager;
    GeoLocationManagerInternal _geoLocationManager;
    common_code::NetworkManager _networkManager;
    std::string _pluginDirectory;
    std::string _tracingFilePath;
    std::unique_ptr<ovrix::sdk::TrackerManager> _trackerManager;
};

}  // namespace ovrix::universal_sdk
