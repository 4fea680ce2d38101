#pragma once

#include "common/camera/ManagedCameraFrame.h"
#include "common/core/CallStatus.h"
#include "common/core/Size.h"
#include "sdk/runtime/interfaces/CameraServiceObserver.h"
#include "sdk/runtime/interfaces/DeviceMotionServiceObserver.h"
#include "sdk/runtime/interfaces/DeviceOrientationEvent.h"
#include "sdk/runtime/interfaces/DeviceRotationEvent.h"
#include "sdk/runtime/plugin_manager/PluginManagerInternalDelegate.h"
#include "sdk/runtime/plugins/Plugin.h"
#include "sdk/runtime/plugins/PluginManager.h"
#include "sdk/runtime/plugins/PluginManagerObserver.h"
#include "sdk/runtime/plugins/SDKEdition.h"
#include "sdk/runtime/services/ServiceManagerObserver.h"
#include "sdk/runtime/support/ObserverManager.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ovrix::universal_sdk {

class RecognizedTargetsBucketInternal;

// The registry of plug-ins and the one way the SDK core reaches them: it registers and removes
// plug-ins, tells its observers, and fans out camera frames (from the Camera service), motion
// events (from the DeviceMotion service), the per-tick prepare and update calls, and pause and
// resume. "Enabled" is the plug-in's own isEnabled() at the moment of each call; the manager
// notices changes at preparePluginUpdates and then resumes or pauses the plug-in and tells the
// observers.
//
// Built stopped: no frame or motion event reaches a plug-in before the first resume, nor after
// pause or removeAllPlugins.
//
// Threads: the app's thread adds and removes plug-ins and observers, the camera and motion
// threads deliver, the update thread ticks. One recursive lock guards the registry and is held
// for every call into plug-ins and observers except a new plug-in's initialisation, so
// registration and removal never overlap a delivery; it is recursive because a camera-frame
// input plug-in delivers its frames from its prepareUpdate, and they come back here on the same
// thread. Observer notices take the observer list's lock after the registry lock, always in
// that order. A plug-in or observer may add or remove plug-ins from inside a call: a plug-in
// removed during a walk over the plug-ins gets no further call from that walk, one added during
// it is first called by the next.
class PluginManagerInternal : public ovrix::sdk::PluginManager,
                              public ServiceManagerObserver,
                              private common_code::ObserverManager<ovrix::sdk::PluginManagerObserver>,
                              public CameraServiceObserver,
                              public DeviceMotionServiceObserver {
public:
    // Errors of addPlugin (10001-10003) and removePlugin (10004).
    static constexpr const char* kErrorDomain = "com.ovrix.plugin";

    // `delegate` outlives the manager; `edition` is handed to every plug-in when it is added.
    PluginManagerInternal(PluginManagerInternalDelegate& delegate, ovrix::sdk::SDKEdition edition);
    // Drops the manager's references to the plug-ins without calling them: the owner calls
    // removeAllPlugins first.
    ~PluginManagerInternal() override;

    // Fails with 10001 for null, 10002 for an empty identifier, 10003 for an identifier already
    // taken, calling nothing on the plug-in but getIdentifier(). Otherwise initialises the
    // plug-in (initialize, setSDKEdition, and resume(0) while the SDK runs) before any delivery
    // can reach it, registers it and tells the observers. The identifier is taken in the same
    // lock hold as its check, so two plug-ins of one identifier never both register.
    ovrix::sdk::CallStatus addPlugin(std::shared_ptr<ovrix::sdk::Plugin> plugin) override;
    // Fails with 10004 when nothing is registered under the identifier. Otherwise tells the
    // observers, pauses the plug-in while the SDK runs, destroys it and forgets it.
    ovrix::sdk::CallStatus removePlugin(const std::string& identifier) override;
    std::shared_ptr<ovrix::sdk::Plugin> getPlugin(const std::string& identifier) override;
    // A new observer hears pluginAdded at once for every enabled plug-in.
    void addObserver(ovrix::sdk::PluginManagerObserver& observer) override;
    void removeObserver(ovrix::sdk::PluginManagerObserver& observer) override;

    void iterateEnabledPlugins(const std::function<void(const std::shared_ptr<ovrix::sdk::Plugin>&)>& function);
    // Start of the update tick: resumes plug-ins found enabled and pauses those found disabled
    // (telling the observers), then calls prepareUpdate of every enabled plug-in.
    void preparePluginUpdates();
    // End of the update tick (and once at SDK start): update of every enabled plug-in.
    void updatePlugins(RecognizedTargetsBucketInternal& bucket);
    // SDK stop: closes the frame and motion deliveries, then pauses every enabled plug-in.
    void pause();
    // SDK start: opens the deliveries, then resumes every enabled plug-in.
    void resume(unsigned int argument);
    // While the SDK object is destroyed: closes the deliveries and destroys every plug-in,
    // enabled or not, without unregistering them or telling the observers.
    void removeAllPlugins();
    void surfaceChanged(int width, int height);

    // Subscribes to the Camera service's frames and the DeviceMotion service's events when
    // those services are initialised, and unsubscribes from the Camera service when it goes.
    void serviceIsInitialized(const ServiceIdentifier& identifier, Service& service) override;
    void serviceIsUninitialized(const ServiceIdentifier& identifier, Service& service) override;

    // Every enabled plug-in gets cameraFrameAvailable with the first frame, then
    // cameraFramesAvailable with all, before the next plug-in gets either.
    void newCameraFramesAvailable(std::vector<ovrix::sdk::ManagedCameraFrame>& frames) override;
    void deviceRotationEventAvailable(const ovrix::sdk::DeviceRotationEvent& event) override;
    void deviceOrientationEventAvailable(const ovrix::sdk::DeviceOrientationEvent& event) override;

private:
    using PluginPointer = std::shared_ptr<ovrix::sdk::Plugin>;
    using ObserverList = common_code::ObserverManager<ovrix::sdk::PluginManagerObserver>;

    enum class EntryState {
        // Reserved by addPlugin while the plug-in initialises: its identifier is taken, but
        // nothing else sees it yet.
        Initializing,
        Registered,
        // removePlugin is telling, pausing and destroying it: it gets no other call.
        Removing,
    };
    struct Entry {
        std::string identifier;
        // Null for a hole left by a removal during a walk.
        PluginPointer plugin;
        EntryState state;
    };

    // Keeps entries in place while walks are running; holes are closed when the outermost
    // walk ends.
    class WalkScope {
    public:
        explicit WalkScope(PluginManagerInternal& manager);
        ~WalkScope();
        WalkScope(const WalkScope&) = delete;
        WalkScope& operator=(const WalkScope&) = delete;

    private:
        PluginManagerInternal& _manager;
    };

    void didAddObserver(ovrix::sdk::PluginManagerObserver& observer) override;

    // The walks: the caller holds _mutex. Each call gets its own reference to the plug-in, so a
    // plug-in removed during its own call lives until the call returns.
    template <typename Call>
    void forEachRegistered(Call&& call);
    template <typename Call>
    void forEachEnabled(Call&& call);

    void resortByEnabledState();
    void notifyObservers(void (ovrix::sdk::PluginManagerObserver::*notice)(ovrix::sdk::Plugin&),
                         ovrix::sdk::Plugin& plugin);
    // Index of the entry of the identifier (or of the plug-in) that is not a hole, or npos.
    size_t find(const std::string& identifier) const;
    size_t find(const ovrix::sdk::Plugin* plugin) const;
    void erase(size_t index);
    static bool contains(const std::vector<PluginPointer>& list, const PluginPointer& plugin);
    static void eraseFirst(std::vector<PluginPointer>& list, const PluginPointer& plugin);

    PluginManagerInternalDelegate& _delegate;
    const ovrix::sdk::SDKEdition _edition;
    // Guarded by _mutex: the table, the two lists (plug-ins last seen enabled or disabled, to
    // notice changes), the walk bookkeeping and the surface size.
    std::vector<Entry> _plugins;
    std::vector<PluginPointer> _enabledPlugins;
    std::vector<PluginPointer> _disabledPlugins;
    mutable std::recursive_mutex _mutex;
    unsigned _walkDepth = 0;
    bool _hasHoles = false;
    ovrix::sdk::Size<int> _surfaceSize{0, 0};
    std::atomic<bool> _cameraDeliveryOpen{false};
    std::atomic<bool> _motionDeliveryOpen{false};
};

}  // namespace ovrix::universal_sdk
