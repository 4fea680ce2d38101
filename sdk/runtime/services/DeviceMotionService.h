#pragma once

#include "sdk/runtime/interfaces/DeviceMotionServiceObserver.h"
#include "sdk/runtime/interfaces/DeviceOrientationEvent.h"
#include "sdk/runtime/interfaces/DeviceRotationEvent.h"
#include "sdk/runtime/interfaces/PlatformDeviceMotionInterface.h"
#include "sdk/runtime/plugins/PluginManagerObserver.h"
#include "sdk/runtime/services/Service.h"
#include "sdk/runtime/support/CallGate.h"
#include "sdk/runtime/support/ConcurrentObserverList.h"
#include "sdk/runtime/support/ObserverManager.h"

#include <memory>
#include <mutex>

namespace ovrix::sdk {
class PluginManager;
}

namespace ovrix::universal_sdk {

// Carries the device's motion samples into the SDK core: sets up, starts, stops and tears down
// the platform's rotation and orientation streams, each on its own, and hands every event to
// its observers. A plug-in with a device-motion input module supplies events of its own: while
// it is present the platform streams are stopped.
//
// Each stream: not set up -> set up (started at once when asked) -> running <-> stopped by
// the service's pause and resume, by the enable setter and by input plug-ins -> torn down. A
// stream stopped through the enable setter, or torn down while running, is held off: resumes
// leave it stopped until it is enabled again or set up afresh with a start.
//
// Threads: events arrive on the platform's motion thread or on the thread of the delivering
// input module, and observers run there, called without any lock of the service held; an
// observer removed from another thread is no longer called once removeObserver returns. Setup,
// teardown, lifecycle and plug-in notices come on the app and update threads. Destruction
// waits for events being delivered on other threads.
class DeviceMotionService : public Service,
                            public common_code::ObserverManager<DeviceMotionServiceObserver>,
                            public ovrix::sdk::PluginManagerObserver {
public:
    // `deviceMotion` may be null: then no platform stream exists and only input plug-ins
    // deliver.
    DeviceMotionService(ServiceManager& manager, ovrix::sdk::PluginManager& pluginManager,
                        std::shared_ptr<PlatformDeviceMotionInterface> deviceMotion);
    ~DeviceMotionService() override;

    // Both observer lists answer to these; the overload picks the list by the observer's kind.
    using Service::addObserver;
    using Service::removeObserver;
    using common_code::ObserverManager<DeviceMotionServiceObserver>::addObserver;
    using common_code::ObserverManager<DeviceMotionServiceObserver>::removeObserver;

    // Sets the stream up once (a second call does nothing) and starts it when asked.
    void setupRotationEventUpdates(bool start);
    void teardownRotationEventUpdates();
    void setRotationEventUpdatesEnabled(bool enabled);
    bool getRotationEventUpdatesInitialized() const;
    bool getRotationEventUpdatesEnabled() const;

    void setupOrientationEventUpdates(bool start);
    void teardownOrientationEventUpdates();
    void setOrientationEventUpdatesEnabled(bool enabled);
    bool getOrientationEventUpdatesInitialized() const;
    bool getOrientationEventUpdatesEnabled() const;

    void newRotationEventAvailable(const ovrix::sdk::DeviceRotationEvent& event);
    void newOrientationEventAvailable(const ovrix::sdk::DeviceOrientationEvent& event);

    // An input module's plug-in: its events are taken (enabled or not) and the platform
    // streams stop; they start again when it is removed.
    void pluginAdded(ovrix::sdk::Plugin& plugin) override;
    void pluginRemoved(ovrix::sdk::Plugin& plugin) override;

protected:
    void doInit() override;
    void doInitialized() override {}
    bool doResume() override;
    bool doPause() override;
    void doSuspend() override {}

    // The service's own observers (of its state) keep the base's hooks.
    using Service::didAddObserver;
    using Service::didRemoveObserver;
    void didAddObserver(DeviceMotionServiceObserver& observer) override;
    void didRemoveObserver(DeviceMotionServiceObserver& observer) override;

private:
    // One stream's flags and its four platform operations.
    struct Stream {
        bool setUp = false;
        bool enabled = false;
        // Stopped on request: not restarted by a resume.
        bool heldOff = false;
        void (PlatformDeviceMotionInterface::*setupUpdates)();
        void (PlatformDeviceMotionInterface::*startUpdates)(std::function<void(bool)>);
        void (PlatformDeviceMotionInterface::*stopUpdates)(std::function<void(bool)>);
        void (PlatformDeviceMotionInterface::*teardownUpdates)();
        // Installs the service's event handler on the interface, or removes it.
        void (DeviceMotionService::*installHandler)(bool install);
    };

    void setup(Stream& stream, bool start);
    void teardown(Stream& stream);
    void setEnabled(Stream& stream, bool enabled);
    void start(Stream& stream);
    void stop(Stream& stream);
    void installRotationHandler(bool install);
    void installOrientationHandler(bool install);

    ovrix::sdk::PluginManager& _pluginManager;
    const std::shared_ptr<PlatformDeviceMotionInterface> _deviceMotion;
    // Held for every operation on the streams, so that each is whole with respect to the
    // others; the platform is called under it.
    mutable std::recursive_mutex _streamMutex;
    Stream _rotation;
    Stream _orientation;

    common_code::ConcurrentObserverList<DeviceMotionServiceObserver> _eventObservers;
    // Guards the handlers handed out; closed last by the destructor.
    const std::shared_ptr<CallGate> _gate = std::make_shared<CallGate>();
};

}  // namespace ovrix::universal_sdk
