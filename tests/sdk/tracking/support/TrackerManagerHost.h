#pragma once

// The generic host with the SDK's own tracking layer over a component whose platform offers
// what the tracker manager looks for: a tracking module with a settable platform-assisted
// availability whose platform plug-in is "com.ovrix.arkit" (instant module "com.ovrix.tessel"
// and an AR-bridge module), and a rendering module drawing with Metal. A plug-in manager
// observer records which plug-ins come and go.

#include "sdk/runtime/platform/PlatformTrackingModule.h"
#include "sdk/runtime/platform/UniversalComponent.h"
#include "sdk/runtime/platform/UniversalRenderingModule.h"
#include "sdk/runtime/plugins/PluginManagerObserver.h"
#include "sdk/runtime/services/ServiceIdentifier.h"
#include "sdk/runtime/services/ServiceManager.h"
#include "sdk/tracking/TrackerManager.h"
#include "sdk/tracking/TrackingFactory.h"
#include "tests/sdk/support/GenericHost.h"
#include "tests/sdk/tracking/support/ScriptedARBridgeModule.h"
#include "tests/sdk/tracking/support/ScriptedStatePlugin.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ovrix::universal_sdk::test {

// The platform's AR plug-in.
class PlatformARPlugin : public ovrix::sdk::Plugin {
public:
    // Every instant module logs under the kind "tessel" into the log passed in, which is the
    // platform module's log, so all such plug-ins write to one log.
    explicit PlatformARPlugin(ovrix::sdk::test::ScriptedCallLog& log) : Plugin("com.ovrix.arkit") {
        auto instantModule =
            std::make_unique<ovrix::sdk::test::ScriptedInstantStateModule>("com.ovrix.tessel", "tessel", log);
        instant = instantModule.get();
        setInstantTrackingPluginModule(std::move(instantModule));
        auto bridgeModule = std::make_unique<ovrix::sdk::test::ScriptedARBridgeModule>();
        bridge = bridgeModule.get();
        setARBridgePluginModule(std::move(bridgeModule));
    }

    ovrix::sdk::test::ScriptedInstantStateModule* instant;
    ovrix::sdk::test::ScriptedARBridgeModule* bridge;
};

class SettableTrackingModule : public ovrix::sdk::PlatformTrackingModule {
public:
    // Connection and interface setting go straight to the base implementation.
    void connect() override { doConnect(); }
    void disconnect() override { doDisconnect(); }
    void setTrackingInterface(PlatformTrackingInterface* trackingInterface) override {
        PlatformTrackingModule::setTrackingInterface(trackingInterface);
    }
    void isPlatformAssistedTrackingAvailable(
        std::function<void(ovrix::sdk::TesselAvailability)> handler) const override {
        // The handler is called at once, on the calling thread, with the current availability.
        handler(availability.load());
    }
    ovrix::sdk::TesselAvailability getCurrentPlatformAssistedTrackingAvailableStatus() const override {
        return availability.load();
    }
    // Each call records its argument and builds a new plug-in, so two calls give two distinct
    // plug-ins sharing one log.
    std::shared_ptr<ovrix::sdk::Plugin> createPlatformAssistedTrackingPlugin(bool forInstantTracking) override {
        const std::lock_guard<std::mutex> lock(_mutex);
        requests.push_back(forInstantTracking);
        return std::make_shared<PlatformARPlugin>(log);
    }

    // Atomic so a test can change it while the SDK queries it from another thread; it starts as
    // NotSupported.
    std::atomic<ovrix::sdk::TesselAvailability> availability{ovrix::sdk::TesselAvailability::NotSupported};
    // Whether each plug-in asked for was for instant tracking.
    std::vector<bool> requests;
    ovrix::sdk::test::ScriptedCallLog log;

private:
    std::mutex _mutex;
};

class MetalRenderingModule : public ovrix::sdk::UniversalRenderingModule {
public:
    using UniversalRenderingModule::UniversalRenderingModule;
    ovrix::sdk::RenderingAPI getActiveRenderingAPI() const override { return ovrix::sdk::RenderingAPI::Metal; }
};

class TrackerManagerComponent : public ovrix::sdk::UniversalComponent {
public:
    // The platform name is fixed to "Linux".
    TrackerManagerComponent(std::string temporaryDirectory, std::string documents)
        : UniversalComponent(std::move(temporaryDirectory), std::move(documents), "Linux") {}

    const ovrix::sdk::PlatformTrackingModule* getPlatformTrackingModule() const override { return &tracking; }
    ovrix::sdk::PlatformTrackingModule* getPlatformTrackingModule() override { return &tracking; }
    const ovrix::sdk::PlatformRenderingModule* getPlatformRenderingModule() const override { return &rendering; }
    ovrix::sdk::PlatformRenderingModule* getPlatformRenderingModule() override { return &rendering; }

    SettableTrackingModule tracking;
    // Built with the component itself; declared after `tracking`, so it is constructed after it.
    MetalRenderingModule rendering{*this};
};

// "added <identifier>" and "removed <identifier>" in order.
class PluginChanges : public ovrix::sdk::PluginManagerObserver {
public:
    void pluginAdded(ovrix::sdk::Plugin& plugin) override { add("added " + plugin.getIdentifier()); }
    void pluginRemoved(ovrix::sdk::Plugin& plugin) override { add("removed " + plugin.getIdentifier()); }
    void pluginEnabled(ovrix::sdk::Plugin&) override {}
    void pluginDisabled(ovrix::sdk::Plugin&) override {}

    std::vector<std::string> take() {
        const std::lock_guard<std::mutex> lock(_mutex);
        return std::exchange(_changes, {});
    }

private:
    void add(std::string change) {
        const std::lock_guard<std::mutex> lock(_mutex);
        _changes.push_back(std::move(change));
    }

    std::mutex _mutex;
    std::vector<std::string> _changes;
};

class TrackerManagerHost : public ovrix::test::GenericHost {
public:
    TrackerManagerHost()
        : GenericHost(
              [](std::string temporaryDirectory, std::string documents) {
                  return std::make_shared<TrackerManagerComponent>(std::move(temporaryDirectory),
                                                                   std::move(documents));
              },
              TrackingFactory::createDefault()) {
        // Registered for the host's lifetime; the destructor body removes it before the `changes`
        // member is destroyed.
        sdk().getPluginManager().addObserver(changes);
    }
    ~TrackerManagerHost() { sdk().getPluginManager().removeObserver(changes); }

    // Dereferenced without a check, so this expects the SDK to have a tracker manager.
    ovrix::sdk::TrackerManager& manager() { return *sdk().getTrackerManager(); }
    // Throws std::bad_cast if the component is of any other type.
    SettableTrackingModule& platform() { return dynamic_cast<TrackerManagerComponent&>(component()).tracking; }
    bool registered(const ServiceIdentifier& identifier) {
        return sdk().getServiceManager().isServiceRegistered(identifier);
    }
    std::shared_ptr<ovrix::sdk::Plugin> plugin(const std::string& identifier) {
        return sdk().getPluginManager().getPlugin(identifier);
    }

    PluginChanges changes;
};

}  // namespace ovrix::universal_sdk::test
