#pragma once

#include "common/core/Error.h"
#include "sdk/runtime/plugins/SDKEdition.h"
#include "sdk/runtime/sdk_object/BuildInformation.h"
#include "sdk/runtime/sdk_object/StartupConfiguration.h"
#include "sdk/runtime/sdk_object/VersionNumber.h"

#include <functional>
#include <memory>

namespace ovrix::universal_sdk {
class OvrixUniversalSDKInternal;
}

namespace ovrix::sdk {

class CalibrationManager;
class GeoLocationManager;
class OvrixPlatformComponent;
class PluginManager;
class TrackerManager;

// The SDK core's entry object: made over a platform component, started and stopped by the
// host, and the way to the tracker manager, the plug-in manager and the calibration and
// geo-location managers. References it hands out are valid while it lives.
//
// Made: the platform component is connected, nothing runs. start -> running -> stop ->
// stopped (start again allowed); start while running changes nothing and completes at once with
// success; stop while stopped does nothing.
// Destroying it without stop still disconnects the component and destroys every plug-in. It
// may be destroyed from inside a tracker's callback: the SDK then goes once the call that
// reached the callback has returned (after the update tick, for the tick's reports).
//
// Threads: no lock; the host keeps start and stop apart from the update tick.
class OvrixUniversalSDK {
public:
    // `edition` is handed to every plug-in.
    OvrixUniversalSDK(std::shared_ptr<OvrixPlatformComponent> component, SDKEdition edition);
    ~OvrixUniversalSDK();
    OvrixUniversalSDK(const OvrixUniversalSDK&) = delete;
    OvrixUniversalSDK& operator=(const OvrixUniversalSDK&) = delete;

    // Synchronous: `configure` fills the startup configuration, `completion` hears the outcome
    // before start returns; after a success the SDK already runs there, so a stop() from the
    // completion stops it. Either may be empty. While the SDK runs, `configure` is not called
    // (the running configuration stays) and `completion` hears success.
    void start(std::function<void(StartupConfiguration&)> configure,
               std::function<void(bool, std::unique_ptr<Error>)> completion);
    void stop();
    bool isRunning() const;

    // The SDK's tracker manager, for the SDK object's whole life.
    TrackerManager& getTrackerManager() const;
    PluginManager& getPluginManager();
    CalibrationManager& getCalibrationManager();
    GeoLocationManager& getGeoLocationManager();

    // Available without an SDK object.
    static const BuildInformation& getBuildInformation();
    static const BuildInformation& getCVBuildInformation();
    static const VersionNumber& getVersionNumber();

private:
    std::shared_ptr<universal_sdk::OvrixUniversalSDKInternal> _internal;
};

}  // namespace ovrix::sdk
